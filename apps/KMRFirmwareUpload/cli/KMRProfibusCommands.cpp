// KMRProfibusCommands: set-profibus-address and profibus-scan.
#include "KMRProfibusCommands.h"

#include "KMRProfibusPauseClock.h"
#include "ProfiBusInterface.h"
#include "ProfiBusInterface_Drosvik.h"

#include <cstdio>
#include <memory>

namespace KMRCommandLine
{
namespace
{
// Refuses any connection type other than PROFIBUS DP before anything connects.
const KMRFirmwareUploadDlg::T_FLASHITEM& ProfibusItem(Session& session_i, const char* command_i)
{
    const KMRFirmwareUploadDlg::T_FLASHITEM& item = session_i.Item();
    if (item.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP)
        throw UsageError(std::string(command_i) + " needs a PROFIBUS DP connection: --profibus DEVICE --slave N");
    return item;
}
} // namespace

void DeclareSetProfibusAddress(CLI::App& command_i, CommandArgs& args_io)
{
    // CLI11 checks the range while parsing, so the handler only sees addresses from 1 to 126.
    command_i.add_option("NEW", args_io.newAddress, "new PROFIBUS address (1 to 126)")
        ->required()
        ->check(CLI::Range(1, 126));
}

int SetProfibusAddress(Session& session_i, KMRConsoleUserInterface&, const CommandArgs& args_i)
{
    const KMRFirmwareUploadDlg::T_FLASHITEM& item = ProfibusItem(session_i, "set-profibus-address");
    // An unchanged address is refused before the connection is opened.
    if (args_i.newAddress == item.m_ucProfibusAddr)
        throw UsageError("The new address is the sames as the old one!\n\nNothing will be done.");
    FirmwareUpload& engine = session_i.Connect(true);
    // The address is cast to a byte; the Range check above keeps it within 1 to 126.
    engine.ChangeProfibusSlaveAddress(static_cast<uint8_t>(args_i.newAddress));
    // After the change the session disconnects through the no-GUI path.
    session_i.Dialog()._DisconnectConnectionNoGUI(&session_i.Item());
    std::printf("The new slave address was set successfully.\n");
    return EXIT_OK;
}

int ProfibusScan(Session& session_i, KMRConsoleUserInterface&, const CommandArgs&)
{
    const KMRFirmwareUploadDlg::T_FLASHITEM& item = ProfibusItem(session_i, "profibus-scan");
    const auto clock = std::make_shared<KMRProfibusPauseClock>();
    // Converter type 1 selects the Drosvik interface, and every other value selects the default
    // one.
    AbstractProfibusInterface* bus = item.m_ulConverterType == 1 ? ProfiBusInterface_Drosvik::GetInstance(clock)
                                                                 : ProfiBusInterface::GetInstance(clock);
    // The interface goes at every end, so the port and the driver are closed again.
    struct Release
    {
        // The destructor also runs when Failure is thrown, not only on a normal return.
        ~Release() { AbstractProfibusInterface::Destroy(); }
    } release;
    bus->Start();
    if (!bus->StartCommunicationOnPort(KMRFirmwareUploadDlg::ComPortOf(item).GetString(), item.m_ulBaudrate))
        throw Failure("cannot open the PROFIBUS converter on " +
                      std::string(KMRFirmwareUploadDlg::ComPortOf(item).GetString()));
    int found = 0;
    // Stations 1 to 126 are asked one after another; each one that answers is printed and flushed
    // at once, so partial results are visible during the scan.
    for (int station = 1; station <= 126; ++station)
    {
        uint16_t ident = 0;
        if (bus->IdentifyStation(static_cast<uint8_t>(station), &ident))
        {
            std::printf("station %d ident 0x%04X\n", station, ident);
            std::fflush(stdout);
            ++found;
        }
    }
    bus->StopCommunication();
    // An empty scan is a failure, reported after communication has been stopped.
    if (found == 0)
        throw Failure("no PROFIBUS station answered on " +
                      std::string(KMRFirmwareUploadDlg::ComPortOf(item).GetString()));
    // Prints "station" for exactly one answer and "stations" for any other count.
    std::printf("%d station%s answered\n", found, found == 1 ? "" : "s");
    return EXIT_OK;
}
} // namespace KMRCommandLine
