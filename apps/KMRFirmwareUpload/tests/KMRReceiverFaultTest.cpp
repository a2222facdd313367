// A processor fault inside a receiver built like the upload-tool core is logged and delivery goes on.
#include "KMRFaultingReceiver.h"

#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>
#include <KMRComm/KMRVirtualTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
KCReceiveTelegram* Answer(unsigned char divisor_i)
{
    return new KCReceiveTelegram(1, 0, 0x11, 0, 0, 0, 0x0D, &divisor_i, 1);
}

// Runs in a child process: a fault that is not translated ends it with SIGABRT.
[[noreturn]] void DeliverAFaultThenAnAnswer()
{
    KMRLogger::ConfigureConsole(LOGGER_LEVEL_ERROR);
    KMRFaultingReceiver receiver;
    KMRKCReceiveTelegramFactory factory;
    auto* transmission = new KMRVirtualTransmission(&receiver, &factory);
    transmission->Initialize();
    transmission->AddReceiveTelegram(Answer(0));
    transmission->AddReceiveTelegram(Answer(4));
    const std::vector<int> quotients = receiver.WaitFor(1);
    transmission->UnInitialize();
    transmission->Release();
    KMRLogger::Shutdown();
    std::fprintf(stderr, "quotients after the fault: %d\n", quotients.front());
    std::_Exit(quotients == std::vector<int>{25} ? 0 : 2);
}
} // namespace

TEST(KMRReceiverFaultDeathTest, ADivisionByZeroInOnReceiveIsLoggedAndTheNextAnswerArrives)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "fault translation is not available under ThreadSanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DeliverAFaultThenAnAnswer(), ::testing::ExitedWithCode(0),
                "Exception occurred when delivering a telegram. Exception code: c0000094.*"
                "quotients after the fault: 25");
}
