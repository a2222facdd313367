// A library user's program that turns the libraries' logging on, as docs/logging.md shows.
#include <KMRLogging/KMRLogger.h>

int main()
{
    KMRLogger::ConfigureConsole(LOGGER_LEVEL_INFO);
    KMRLogger logger;
    logger.SetLogger("org.kelmar.comm.transmission");
    logger.Info("configured");
    logger.Debug("below the threshold");
    KMRLogger::Shutdown();
    return 0;
}
