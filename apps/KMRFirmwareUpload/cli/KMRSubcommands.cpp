// KMRSubcommands: what each kmrupload command declares, checks and does.
#include "KMRSubcommands.h"

#include "KMRProfibusCommands.h"

#include "KMRCancellation.h"
#include "KMRFleetConsole.h"
#include "KMRFleetRunner.h"
#include "KMRPause.h"
#include "KMRReceiptWriter.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRFileHelper.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace KMRCommandLine
{
namespace
{
// Every single-controller command ends here: Say prints the text and the command returns EXIT_OK.
// Failures never reach this point, because they leave as exceptions.
int Report(KMRConsoleUserInterface& ui_i, const KMRString& text_i)
{
    ui_i.Say(text_i);
    return EXIT_OK;
}

// This is the declare step of poll, version, temperature, set-time, reset and profibus-scan, none
// of which adds an option.
void NoArguments(CLI::App&, CommandArgs&) {}

void DeclareReceipt(CLI::App& command_i, CommandArgs& args_io)
{
    // Only firmware, upload and flash-script declare --receipt. ReceiptScope reads
    // args.receiptWriter and not this path, so a command without an opened writer writes no
    // receipt.
    command_i.add_option("--receipt", args_io.receipt,
                         "append a JSON receipt of each transfer to this file (SHA-256, versions before and after)");
}

// The receipt of one transfer: written once, when the command ends, whatever the end.
class ReceiptScope
{
public:
    ReceiptScope(const CommandArgs& args_i, Session& session_i, KMRConsoleUserInterface& ui_i, const char* command_i,
                 const std::string& kind_i)
        : m_pWriter(args_i.receiptWriter), m_rSession(session_i), m_rUI(ui_i)
    {
        // With no writer the record stays empty and every later member returns at once. Otherwise
        // firmware is counted in 128-byte sequences and content in 125-byte ones, rounded up: 256
        // bytes give (256+127)/128 = 2 firmware sequences but (256+124)/125 = 3 content sequences.
        // This constructor sets no total for the bitmap and upload-script kinds.
        if (m_pWriter == nullptr)
            return;
        m_Record.command = command_i;
        m_Record.connection = KMRFirmwareUploadDlg::DescribeLink(session_i.Item()).GetString();
        m_Record.address = session_i.Item().m_ucKC2Addr;
        m_Record.started = KMREventWriter::UtcNow();
        m_Record.Describe(args_i.file, kind_i);
        if (kind_i == "firmware")
        {
            m_iBytesEach = 128;
            m_Record.sequencesTotal = static_cast<int>((m_Record.bytes + 127) / 128);
        }
        else if (kind_i == "content")
            m_Record.sequencesTotal = static_cast<int>((m_Record.bytes + 124) / 125);
    }

    // After the connection: the versions the controller runs before the transfer.
    void Before(FirmwareUpload& engine_i)
    {
        // Versions are read only from a controller in user mode, so in firmware mode versionBefore
        // and buildBefore keep what the record held. This must run after Connect, because it asks
        // the dialog for the mode.
        if (m_pWriter != nullptr && !m_rSession.Dialog().IsInFirmwareMode())
            KMRTransferRecord::ReadVersions(engine_i, m_Record.versionBefore, m_Record.buildBefore);
    }

    void Finish(bool ok_i, const std::string& error_i)
    {
        // Only the first call appends. A later one returns at once, including Guard's
        // Finish(false) after a body that already called Finish(true) and then threw. The versions
        // after are read only while the dialog still has an engine.
        if (m_pWriter == nullptr || m_bWritten)
            return;
        m_bWritten = true;
        if (FirmwareUpload* engine = m_rSession.Dialog().GetEngine())
        {
            KMRTransferRecord::ReadVersions(*engine, m_Record.versionAfter, m_Record.buildAfter);
            // Where the controller answers now (254 after an update over a PROFIBUS gateway,
            // which does not restore the address), not where it was asked to be.
            if (m_rSession.Item().m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP)
                m_Record.address = engine->GetKelmarCom2Address();
        }
        m_Record.ok = ok_i;
        m_Record.error = error_i;
        int done = m_rUI.SequencesDone();
        if (m_Record.sequencesTotal > 0)
            done = std::min(done, m_Record.sequencesTotal);
        // A success counts every sequence as done. A failure takes the UI's count, capped at a
        // known total and never below zero: with a total of 8, a report of 10 gives 8 and a report
        // of -1 gives 0.
        m_Record.sequencesDone = ok_i ? m_Record.sequencesTotal : std::max(0, done);
        // A failed append only prints to standard error; nothing is thrown, so the command's
        // outcome stays as it was.
        if (!m_pWriter->Append(m_Record))
            std::fprintf(stderr, "kmrupload: the receipt could not be written\n");
    }

    // Runs the transfer; whatever escapes it is recorded as the failure it is.
    template <typename Body> int Guard(Body body_i)
    {
        // Each handler gives the receipt an error text: the Failure text, the KMRExceptionBase
        // message, or a fixed text for anything else. It then rethrows the same exception, so the
        // caller still sees the original failure.
        try
        {
            return body_i();
        }
        catch (const Failure& e)
        {
            Finish(false, e.Text());
            throw;
        }
        catch (const KMRExceptionBase& e)
        {
            Finish(false, e.GetMessage().GetString());
            throw;
        }
        catch (...)
        {
            Finish(false, "An unknown error occurred.");
            throw;
        }
    }

private:
    // Borrowed from the arguments; null turns every member of the scope into a no-op.
    KMRReceiptWriter* m_pWriter;
    Session& m_rSession;
    KMRConsoleUserInterface& m_rUI;
    // Filled by the constructor, Before and Finish, and appended once.
    KMRTransferRecord m_Record;
    int m_iBytesEach = 125;
    // Set by the first Finish that gets past the null check; it keeps a second append from
    // happening.
    bool m_bWritten = false;
};

void DeclareCid(CLI::App& command_i, CommandArgs& args_io)
{
    // The content ID stays text here; ParseContentId turns it into a number.
    command_i.add_option("--cid", args_io.cid, "content ID, 1 to 4 hexadecimal digits")->required();
}

void CheckCid(const CommandArgs& args_i)
{
    // This parses only to reject a bad --cid before any connection. Each action parses the text
    // again for its value.
    ParseContentId("--cid", args_i.cid);
}

int Poll(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs&)
{
    // Connect(true) lets a controller in firmware mode through, so poll reports either mode
    // instead of failing.
    FirmwareUpload& engine = session_i.Connect(true);
    return Report(ui_i,
                  KMRString::Formatted("controller answers at address %d in %s mode", engine.GetKelmarCom2Address(),
                                       session_i.Dialog().IsInFirmwareMode() ? "firmware" : "user"));
}

int Version(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs&)
{
    return Report(ui_i, session_i.Connect().ReadSoftwareVersion());
}

int Temperature(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs&)
{
    const int32_t temperature = session_i.Connect().GetControllerTemperature();
    // The engine's TEMPERATURE_UNKNOWN becomes a Failure instead of a printed number.
    if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
        throw Failure("unknown temperature");
    // The literal is split so that the C after the hexadecimal escape is not read as another digit
    // of that escape.
    return Report(ui_i, KMRString::Formatted("temp. %d \xC2\xB0"
                                             "C",
                                             temperature));
}

int SetTime(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs&)
{
    // A false answer becomes a Failure; the confirmation is printed only when the controller
    // accepts.
    if (!session_i.Connect().SetDateTime())
        throw Failure("The controller did not accept the date and time.");
    return Report(ui_i, "date and time set");
}

int Reset(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs&)
{
    // RESTART_MS is the wait after the firmware-mode reset. REACH_MS bounds each user-mode probe,
    // so at most two probes of 7500 ms follow the 15000 ms wait.
    constexpr uint32_t RESTART_MS = 15000;
    constexpr int32_t REACH_MS = 7500;
    // Firmware mode must be allowed here, since this command is a way out of it. In user mode one
    // ResetController(true) is sent and nothing is checked afterwards.
    FirmwareUpload& engine = session_i.Connect(true);
    if (!session_i.Dialog().IsInFirmwareMode())
    {
        engine.ResetController(true);
        return Report(ui_i, "controller reset");
    }
    // The user-mode reset does nothing for a loader: it needs its own reset, and only an
    // answer in user mode afterwards shows that the firmware runs again.
    engine.ResetControllerFirmwareMode();
    ui_i.ShowPhase("controller in firmware mode: firmware-mode reset sent, the controller restarts",
                   KMRPause::Scaled(RESTART_MS));
    KMRPause::Sleep(RESTART_MS);
    // After its loader the firmware answers at 254 until its own address is set again, or at that one.
    const uint8_t user = engine.GetUserModeAddress();
    // The firmware-mode address is probed first, then the user-mode address. Address 0 is skipped,
    // and so is a user address equal to the firmware-mode one, so no address is probed twice. With
    // a user address of 5, the firmware-mode address is tried and then 5; with 0, only the
    // firmware-mode address is tried.
    for (uint8_t address : {FirmwareUpload::FIRMWARE_MODE_ADDRESS, user})
    {
        if (address == 0 || (address == user && user == FirmwareUpload::FIRMWARE_MODE_ADDRESS))
            continue;
        // The engine is moved to each candidate before its probe; after a success it stays at the
        // address that answered.
        engine.SetKelmarCom2Address(address);
        try
        {
            if (engine.CheckIfControllerIsReachable_UserMode(REACH_MS))
                return Report(ui_i, KMRString::Formatted("controller was in firmware mode: reset with the "
                                                         "firmware-mode reset, it answers in user mode at "
                                                         "address %d",
                                                         address));
        }
        catch (const KMRCancelledException&)
        {
            // Cancellation is passed on so that the user can stop the probes; any other engine
            // error moves on to the next address.
            throw;
        }
        catch (const KMRExceptionBase&)
        {
            // An error answer is not the firmware running: try the other address.
        }
    }
    // This is reached only when neither address answered in user mode within REACH_MS.
    throw Failure("The controller was in firmware mode and does not answer in user mode after the firmware-mode "
                  "reset: its firmware may be missing or damaged. Run the command firmware IMAGE.");
}

void DeclareFirmware(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("IMAGE", args_io.file, "firmware image file")->required();
    DeclareReceipt(command_i, args_io);
}

int Firmware(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    ui_i.SetEchoLog(true);
    // The kind "firmware" makes the receipt count 128-byte sequences.
    ReceiptScope receipt(args_i, session_i, ui_i, "firmware", "firmware");
    return receipt.Guard(
        [&]
        {
            // Connect puts the image path into the flash item and allows firmware mode, so a
            // controller held in its loader can still be updated. The versions before the update
            // are read only in user mode.
            receipt.Before(session_i.Connect(true, args_i.file.c_str()));
            // UpdateNoGUI runs the scripted update on the item. On false, the log file name is
            // printed when the dialog kept one, then the Failure goes through Guard into the
            // receipt.
            if (!session_i.Dialog().UpdateNoGUI(session_i.Item()))
            {
                if (!session_i.Dialog().GetFlashScriptLogFileName().IsEmpty())
                    std::fprintf(stderr, "log file: %s\n", session_i.Dialog().GetFlashScriptLogFileName().GetString());
                throw Failure("The firmware upload failed.");
            }
            ui_i.CompleteProgress();
            // The receipt is written as a success before the report, so an exception raised while
            // reporting cannot turn it into a failure.
            receipt.Finish(true, "");
            const KMRFirmwareUploadDlg::T_FLASHITEM& item = session_i.Item();
            FirmwareUpload* engine = session_i.Dialog().GetEngine();
            // Only over a PROFIBUS TCP gateway, and only when the engine now answers at a
            // different KelmarCom2 address than requested, does the message name both addresses.
            if (item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP && engine != nullptr &&
                engine->GetKelmarCom2Address() != item.m_ucKC2Addr)
                return Report(ui_i,
                              KMRString::Formatted("The firmware upload was successful.\nThe controller now "
                                                   "answers at KelmarCom2 address %d; the next connection "
                                                   "with --address %d moves it back to address %d.",
                                                   engine->GetKelmarCom2Address(), item.m_ucKC2Addr, item.m_ucKC2Addr));
            return Report(ui_i, "The firmware upload was successful.");
        });
}

void DeclareUpload(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("FILE", args_io.file, "file to upload")->required();
    DeclareCid(command_i, args_io);
    // --type sends the file with a raw content type byte and excludes --sign-type; without --type,
    // the file's extension decides how it is sent.
    auto* type = command_i.add_option("--type", args_io.type, "content type byte 0 to 255 (default by extension)")
                     ->check(CLI::Range(0, 255));
    command_i
        .add_option("--sign-type", args_io.signType, "sign format for bitmaps: 1 monochrome, 4 two-bit, 8 eight-bit")
        ->check(CLI::IsMember({1, 4, 8}))
        ->excludes(type);
    DeclareReceipt(command_i, args_io);
}

void CheckUpload(const CommandArgs& args_i)
{
    CheckCid(args_i);
    // The sign type is checked only when --type is absent; with --type the check receives -1.
    CheckContentFile(args_i.file, args_i.type < 0 ? args_i.signType : -1);
}

// Declared ahead so that Upload's lambda can call it; it takes the scope so it can call Before and
// Finish.
int UploadFile(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i, ReceiptScope& receipt_io);

int Upload(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    const KMRString extension = KMRUploadFileDlg::GetExtension(args_i.file.c_str());
    // Any --type gives "content". Otherwise .bmp gives "bitmap", .xml gives "upload-script", and
    // every other extension gives "content", compared without regard to case. Only "content" gets
    // a sequence total in ReceiptScope.
    const std::string kind = args_i.type >= 0                       ? "content"
                             : extension.CompareNoCase(".bmp") == 0 ? "bitmap"
                             : extension.CompareNoCase(".xml") == 0 ? "upload-script"
                                                                    : "content";
    ReceiptScope receipt(args_i, session_i, ui_i, "upload", kind);
    return receipt.Guard([&] { return UploadFile(session_i, ui_i, args_i, receipt); });
}

int UploadFile(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i, ReceiptScope& receipt_io)
{
    FirmwareUpload& engine = session_i.Connect();
    receipt_io.Before(engine);
    const uint32_t id = ParseContentId("--cid", args_i.cid);
    const KMRString file = args_i.file.c_str();
    // With --type, the engine receives the file under that byte. Otherwise KMRUploadFileDlg
    // handles it with the sign type, which is 0 when --sign-type was not given.
    if (args_i.type >= 0)
        engine.UploadCidOrConfigFile(file, id, static_cast<uint8_t>(args_i.type));
    else
    {
        KMRUploadFileDlg uploader(ui_i);
        uploader.SetFirmwareUploader(&engine);
        uploader.SetSignType(static_cast<uint8_t>(args_i.signType));
        uploader.SetFilePath(file);
        uploader.UploadFile(id, file);
    }
    ui_i.CompleteProgress();
    // As in Firmware, the success receipt is written before the report.
    receipt_io.Finish(true, "");
    return Report(ui_i, "The Upload was successfull");
}

void DeclareDownload(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("FILE", args_io.file, "target file")->required();
    DeclareCid(command_i, args_io);
    // Range(0, 255) keeps the type within the byte it is cast to.
    command_i.add_option("--type", args_io.type, "content type byte 0 to 255 (default 1)")->check(CLI::Range(0, 255));
}

void CheckDownload(const CommandArgs& args_i)
{
    CheckCid(args_i);
    CheckWritableTarget(args_i.file);
}

int Download(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    const uint32_t id = ParseContentId("--cid", args_i.cid);
    session_i.Connect().DownloadContent(args_i.file.c_str(), id,
                                        static_cast<uint8_t>(args_i.type < 0 ? 1 : args_i.type));
    return Report(ui_i, KMRString::Formatted("content 0x%X saved to %s", id, args_i.file.c_str()));
}

int Exists(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    const uint32_t id = ParseContentId("--cid", args_i.cid);
    // Its return value is not examined: the report is printed whenever the call returns without
    // throwing.
    session_i.Connect().CheckIfCidExists(id);
    return Report(ui_i, KMRString::Formatted("content 0x%X is available", id));
}

int Delete(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    session_i.Connect().DeleteContentIDChecked(ParseContentId("--cid", args_i.cid));
    return Report(ui_i, "The Content ID was deleted successfully");
}

int Activate(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    session_i.Connect().ActivateContent(ParseContentId("--cid", args_i.cid));
    return Report(ui_i, "The Content ID was set successfully");
}

void DeclareBrightness(CLI::App& command_i, CommandArgs& args_io)
{
    // The range keeps the percent within the byte it is cast to in Brightness.
    command_i.add_option("PERCENT", args_io.percent, "0 to 100")->required()->check(CLI::Range(0, 100));
}

int Brightness(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    session_i.Connect().SetSignBrightness(static_cast<uint8_t>(args_i.percent));
    return Report(ui_i, KMRString::Formatted("Sign Brightness (%d percent)", args_i.percent));
}

void DeclareLedTimer(CLI::App& command_i, CommandArgs& args_io)
{
    // Without VALUE, ledValue stays -1, which LedTimer takes as a request to read.
    command_i.add_option("VALUE", args_io.ledValue, "new value (0 to 65535); without it the timer is read")
        ->check(CLI::Range(0, 65535));
}

int LedTimer(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    FirmwareUpload& engine = session_i.Connect();
    if (args_i.ledValue < 0)
        return Report(ui_i, KMRString::Formatted("LED test timer: %u", engine.GetLedTestTimer()));
    // Range(0, 65535) makes the cast to uint16_t exact.
    engine.SetLedTestTimer(static_cast<uint16_t>(args_i.ledValue));
    return Report(ui_i, KMRString::Formatted("LED test timer set to %d", args_i.ledValue));
}

void DeclareProtocolAddress(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("TYPE", args_io.protocolType, "protocol type: 0 KelmarCom2, 3 VARON, 4 quorvaNX")
        ->required()
        ->check(CLI::Range(0, 255));
    // Each byte is limited to 0 to 255; the count is checked in CheckProtocolAddress.
    command_i.add_option("BYTES", args_io.protocolBytes, "the 12 address bytes to set")->check(CLI::Range(0, 255));
}

void CheckProtocolAddress(const CommandArgs& args_i)
{
    // Either no bytes (read) or exactly 12 (write), so giving 5 bytes is a UsageError before
    // connecting. ProtocolAddress relies on this when it indexes 12 entries.
    if (!args_i.protocolBytes.empty() && args_i.protocolBytes.size() != 12)
        throw UsageError("protocol-address: give exactly 12 bytes, or none to read");
}

int ProtocolAddress(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    FirmwareUpload& engine = session_i.Connect();
    // Zeroed first; it is then filled either by the controller or from the arguments.
    uint8_t bytes[12] = {};
    const auto type = static_cast<uint8_t>(args_i.protocolType);
    if (args_i.protocolBytes.empty())
    {
        engine.GetProtocolAddress(type, bytes);
        KMRString text = KMRString::Formatted("protocol address %d:", args_i.protocolType);
        // Each byte is printed as an unsigned decimal after the type, separated by spaces.
        for (uint8_t b : bytes)
            text.AppendFormat(" %u", b);
        return Report(ui_i, text);
    }
    for (size_t i = 0; i < 12; ++i)
        bytes[i] = static_cast<uint8_t>(args_i.protocolBytes[i]);
    engine.SetProtocolAddress(type, bytes);
    return Report(ui_i, "protocol address set");
}

void DeclareSetAddress(CLI::App& command_i, CommandArgs& args_io)
{
    // The range keeps the address within the byte cast in SetAddress.
    command_i.add_option("NEW", args_io.newAddress, "new address (1 to 240)")->required()->check(CLI::Range(1, 240));
}

int SetAddress(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    session_i.Connect().ChangeSlaveAddress(static_cast<uint8_t>(args_i.newAddress));
    return Report(ui_i, "The new slave address was set successfully.");
}

void DeclareTest(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("ACTION", args_io.testAction, "start or stop")
        ->required()
        ->check(CLI::IsMember({"start", "stop"}));
    command_i.add_option("--brightness", args_io.percent, "brightness during the test (default 100)")
        ->check(CLI::Range(0, 100));
}

int Test(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    // As the dialog does: three user-mode resets end the test.
    constexpr int STOP_RESETS = 3;
    FirmwareUpload& engine = session_i.Connect();
    if (args_i.testAction == "start")
    {
        // The test mode is started first, then the brightness from --brightness, or 100 when it is
        // not given.
        engine.Test();
        engine.SetSignBrightness(static_cast<uint8_t>(args_i.percent));
        return Report(ui_i, "The test was started successfully.");
    }
    // All three resets are sent even when some fail. Errors other than cancellation are ignored,
    // so stop reports success unless it is cancelled or the connection fails.
    for (int i = 0; i < STOP_RESETS; ++i)
    {
        try
        {
            engine.ResetController(true);
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (const KMRExceptionBase&)
        {
        }
    }
    return Report(ui_i, "The test was stopped successfully.");
}

void DeclareUploadScript(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("FILE", args_io.file, "upload script")->required();
    // Without --download-dir, the folder is "." from CommandArgs.
    command_i.add_option("--download-dir", args_io.downloadFolder, "folder for downloaded contents (default .)");
}

void CheckUploadScriptArgs(const CommandArgs& args_i)
{
    CheckUploadScript(args_i.file);
    CheckWritableFolder("--download-dir", args_i.downloadFolder);
}

int UploadScript(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i)
{
    FirmwareUpload& engine = session_i.Connect();
    // The folder is handed to the UI before the script runs on the connected engine.
    ui_i.SetDownloadFolder(args_i.downloadFolder.c_str());
    KMRUploadFileDlg uploader(ui_i);
    uploader.SetFirmwareUploader(&engine);
    uploader.SetFilePath(args_i.file.c_str());
    uploader._ProcessUploadScript();
    return Report(ui_i, "The Upload was successfull");
}

void DeclareFlashScript(CLI::App& command_i, CommandArgs& args_io)
{
    command_i.add_option("FILE", args_io.file, "flash script")->required();
    // The range is 1 to 64; the 0 held in CommandArgs means the option was not given.
    command_i.add_option("--parallel", args_io.parallel, "run up to N items at once (items on one link one by one)")
        ->check(CLI::Range(1, 64));
    command_i.add_flag("--dry-run", args_io.dryRun,
                       "check every item's file and poll each controller once; change nothing");
    command_i.add_option("--failed-out", args_io.failedOut, "write a flash script of the items that failed");
    // A run with items on several PROFIBUS DP converters starts one kmrupload per converter
    // with this option; not meant for people.
    command_i.add_option("--worker-items", args_io.workerItems)->group("");
    DeclareReceipt(command_i, args_io);
}

void CheckFlashScriptArgs(const CommandArgs& args_i)
{
    // The script is checked before any connection; --failed-out is checked for writability only
    // when given.
    CheckFlashScript(args_i.file);
    if (!args_i.failedOut.empty())
        CheckWritableTarget(args_i.failedOut, "--failed-out");
}
} // namespace

namespace
{
// "2,4" into the indexes 1 and 3; UsageError for anything else.
std::vector<size_t> WorkerItems(const std::string& text_i, size_t count_i)
{
    std::vector<size_t> indexes;
    size_t start = 0;
    // The loop runs while start <= size, so the part after the last comma is read as well. For
    // "2,4" with 5 items: "2" gives index 1 and start moves to 2; no comma remains, so comma is 3,
    // "4" gives index 3, and start 4 ends the loop. "2," and "" end in an empty part and are
    // refused. Three digits at most keep stoul in range; duplicates are kept.
    while (start <= text_i.size())
    {
        const size_t comma = std::min(text_i.find(',', start), text_i.size());
        const std::string number = text_i.substr(start, comma - start);
        if (number.empty() || number.size() > 3 || number.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(number) < 1 || std::stoul(number) > count_i)
            throw UsageError("--worker-items: \"" + text_i + "\" is not a list of item numbers of the script");
        indexes.push_back(std::stoul(number) - 1);
        start = comma + 1;
    }
    return indexes;
}
} // namespace

int RunFlashScript(const Options& options_i, const CommandArgs& args_i, KMRConsoleUserInterface& ui_i)
{
    ui_i.SetEchoLog(true);
    // Any of these options, or an event sink on the UI, sends the script to the fleet runner; only
    // a plain run uses the dialog's runner.
    const bool fleet = args_i.parallel > 0 || args_i.dryRun || !args_i.failedOut.empty() ||
                       args_i.receiptWriter != nullptr || ui_i.GetEvents() != nullptr || !args_i.workerItems.empty();
    if (!fleet)
    {
        KMRFirmwareUploadDlg dialog(ui_i);
        dialog.SetResponseTimeout(options_i.timeoutMs);
        if (!options_i.logDir.empty())
            dialog.SetLogDirectory(options_i.logDir.c_str());
        dialog.RunFlashScript(args_i.file.c_str(), false);
        const auto& results = dialog.GetLastRunResults();
        // No results count as a failure, so a run that produced none exits EXIT_FAILED.
        bool all = !results.empty();
        for (bool ok : results)
            all = all && ok;
        if (!dialog.GetFlashScriptLogFileName().IsEmpty())
            ui_i.Say("log file: " + dialog.GetFlashScriptLogFileName());
        return all ? EXIT_OK : EXIT_FAILED;
    }

    std::unique_ptr<KMRFleetPlan> plan;
    try
    {
        plan = std::make_unique<KMRFleetPlan>(KMRFleetPlan::Read(args_i.file, !args_i.dryRun));
    }
    catch (const KMRFleetPlan::Refused& e)
    {
        // A script refused while being read becomes a usage error.
        throw UsageError(e.what());
    }
    KMRFleetConsole console;
    KMRFleetOptions options;
    // A parallel count of 0, meaning not given, runs one item at a time.
    options.parallel = std::max(1, args_i.parallel);
    options.timeoutMs = options_i.timeoutMs;
    options.logDirectory = options_i.logDir.c_str();
    // Events go to the UI's sink when it has one, otherwise to a console printer.
    options.events = ui_i.GetEvents() != nullptr ? ui_i.GetEvents() : &console;
    // A dry run writes no receipts.
    options.receipts = args_i.dryRun ? nullptr : args_i.receiptWriter;
    if (!args_i.workerItems.empty())
        options.onlyItems = WorkerItems(args_i.workerItems, plan->Items().size());
    else
    {
        // Items of several PROFIBUS DP converters run in kmrupload processes of their own.
        char self[4096];
        // readlink does not terminate the text, so at most size-1 bytes are read and the returned
        // length is used. On failure, workerProgram stays as it was.
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length > 0)
            options.workerProgram.assign(self, static_cast<size_t>(length));
        // Workers inherit the pause scale, and the timeout, log configuration and verbosity when
        // these are set.
        options.workerArguments = {"--pause-scale", std::to_string(KMRPause::GetScale())};
        if (options_i.timeoutMs > 0)
            options.workerArguments.insert(options.workerArguments.end(),
                                           {"--timeout", std::to_string(options_i.timeoutMs)});
        if (!options_i.logConfig.empty())
            options.workerArguments.insert(options.workerArguments.end(), {"--log-config", options_i.logConfig});
        if (options_i.verbose)
            options.workerArguments.push_back("--verbose");
        // Only a parent runner gets the receipt path.
        options.receiptPath = args_i.receipt;
    }
    KMRFleetRunner runner(*plan, options);
    std::vector<bool> results;
    if (args_i.dryRun)
        results = runner.DryRun();
    else
    {
        results = runner.Run(args_i.file, ui_i);
        if (!runner.GetLogFileName().IsEmpty())
            ui_i.Say("log file: " + runner.GetLogFileName());
    }
    bool all = !results.empty();
    std::vector<size_t> failed;
    // Items that another process runs are left out. An item counts as failed when its result is
    // false or missing: with 4 items, onlyItems {1,3} and results {x, false, x, true}, only item 1
    // fails.
    for (size_t i = 0; i < plan->Items().size(); ++i)
        if (!options.onlyItems.empty() &&
            std::find(options.onlyItems.begin(), options.onlyItems.end(), i) == options.onlyItems.end())
            continue; // another process runs it
        else if (i >= results.size() || !results[i])
        {
            failed.push_back(i);
            all = false;
        }
    // The failed items are written only when the runner produced results; a run with no failures
    // still writes a script, with an empty list.
    if (!args_i.failedOut.empty() && !results.empty())
    {
        if (!plan->WriteScript(args_i.failedOut, failed))
            throw Failure("--failed-out: the flash script of the failed items could not be written to " +
                          args_i.failedOut + ": " + std::strerror(errno));
        ui_i.Say(KMRString::Formatted("%zu failed item(s) written to %s", failed.size(), args_i.failedOut.c_str()));
    }
    return all ? EXIT_OK : EXIT_FAILED;
}

const std::vector<Subcommand>& Subcommands()
{
    // Built on the first call and kept afterwards, in help order. flash-script has no run action,
    // because RunFlashScript handles it with its own connections.
    static const std::vector<Subcommand> table = {
        {"poll", "check that the controller answers and say in which mode", NoArguments, nullptr, Poll},
        {"version", "read the software version and build number", NoArguments, nullptr, Version},
        {"temperature", "read the controller temperature", NoArguments, nullptr, Temperature},
        {"set-time", "set the controller clock from this computer's clock", NoArguments, nullptr, SetTime},
        {"reset", "reset the controller (a controller in its loader with the firmware-mode reset)", NoArguments,
         nullptr, Reset},
        {"firmware", "load a firmware image (the scripted update procedure)", DeclareFirmware,
         [](const CommandArgs& args_i) { CheckImage(args_i.file); }, Firmware},
        {"upload", "upload a content, configuration or bitmap file to a content ID", DeclareUpload, CheckUpload,
         Upload},
        {"download", "read a content ID back into a file", DeclareDownload, CheckDownload, Download},
        {"exists", "check that a content ID is stored", DeclareCid, CheckCid, Exists},
        {"delete", "delete a content ID", DeclareCid, CheckCid, Delete},
        {"activate", "activate a content ID", DeclareCid, CheckCid, Activate},
        {"brightness", "set the sign brightness", DeclareBrightness, nullptr, Brightness},
        {"led-timer", "read or set the LED test timer", DeclareLedTimer, nullptr, LedTimer},
        {"protocol-address", "read or set a protocol address (12 bytes)", DeclareProtocolAddress, CheckProtocolAddress,
         ProtocolAddress},
        {"set-address", "change the controller's KelmarCom2 address", DeclareSetAddress, nullptr, SetAddress},
        {"set-profibus-address", "change the controller's PROFIBUS slave address (with --profibus)",
         DeclareSetProfibusAddress, nullptr, SetProfibusAddress},
        {"profibus-scan", "list the stations answering on the PROFIBUS with their ident numbers (with --profibus)",
         NoArguments, nullptr, ProfibusScan},
        {"test", "start or stop the sign test", DeclareTest, nullptr, Test},
        {"upload-script", "run an upload script (content operations from an XML file)", DeclareUploadScript,
         CheckUploadScriptArgs, UploadScript},
        {"flash-script", "run a flash script (a list of controllers to update)", DeclareFlashScript,
         CheckFlashScriptArgs, nullptr},
    };
    return table;
}
} // namespace KMRCommandLine
