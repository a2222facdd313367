// KMRConsoleUserInterface: the upload tool's user interface on a terminal.
#pragma once

#include "IKMRUserInterface.h"
#include "KMREventWriter.h"

#include <chrono>
#include <cstdio>
#include <string>

// Message boxes become lines on standard error (information on standard output),
// questions are answered from the command line, the progress bar is one line that
// redraws itself on a terminal and prints plain lines otherwise. With an event sink
// (--json) all of it becomes events instead and standard output carries nothing else.
class KMRConsoleUserInterface : public IKMRUserInterface, public IKMRProgressBar, public IKMRPaintPump
{
public:
    KMRConsoleUserInterface();

    // Answer for yes/no questions (runs without questions never ask).
    void SetAnswer(EKMRAnswer answer_i) { m_eAnswer = answer_i; }
    // Folder for downloads of upload scripts (instead of a folder picker).
    void SetDownloadFolder(const KMRString& folder_i) { m_strFolder = folder_i; }
    // Echo the flash-script log entries on standard error.
    void SetEchoLog(bool echo_i) { m_bEchoLog = echo_i; }
    // Events instead of text (null: text).
    void SetEvents(IKMREventSink* events_i) { m_pEvents = events_i; }
    IKMREventSink* GetEvents() const { return m_pEvents; }
    // The command's answer: printed, or kept for the result event.
    void Say(const KMRString& text_i);
    const std::string& Said() const { return m_strSaid; }
    // The connection is made: an event with the link, the address and the mode.
    void OnConnected(const KMRString& link_i, int address_i, bool firmwareMode_i);
    // Sequences confirmed in the last transfer, and their number.
    int SequencesDone() const { return m_iDoneLast; }
    int SequencesTotal() const { return m_iTotalLast; }
    // Ends the progress line (a message or the next phase follows).
    void FinishProgress();
    // After a successful command: the progress line, if one is still open, ends.
    void CompleteProgress();

    EKMRAnswer MessageBox(const KMRString& text_i, const KMRString& title_i, EKMRIcon icon_i,
                          EKMRButtons buttons_i) override;
    void SetWaitCursor(bool on_i) override {}
    KMRString PickFolder(const KMRString& title_i) override { return m_strFolder; }
    std::vector<KMRString> PickOpenFiles(const KMRString& filter_i, bool multiple_i) override { return {}; }
    KMRString PickSaveFile(const KMRString& filter_i) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t address_i) override {}
    IKMRProgressBar* GetProgressBar() override { return this; }
    IKMRPaintPump* GetPaintPump() override { return this; }
    void OnLogEntry(const KMRString& text_i) override;
    // "<phase>, waiting <n> s" on standard error.
    void ShowPhase(const KMRString& text_i, uint32_t waitMs_i) override;

    // The dialog's bar (range N+2, steps) is not drawn here: the console counts the
    // sequences the controller confirmed, against the number it announced.
    void SetRange(int, int) override {}
    void SetStep(int) override {}
    void StepIt() override {}
    void SetPos(int) override {}
    void StartSequences(const char* what_i, int total_i, int bytesEach_i) override;
    void SequenceDone() override;
    void PumpPaintMessages() override {}

private:
    void _Draw(bool final_i);

    IKMREventSink* m_pEvents = nullptr;
    std::string m_strSaid;
    int m_iDoneLast = 0;
    int m_iTotalLast = 0;
    EKMRAnswer m_eAnswer = EKMRAnswer::No;
    KMRString m_strFolder = ".";
    bool m_bEchoLog = false;
    bool m_bTerminal = false;
    const char* m_pWhat = "firmware";
    int m_iUpper = 0;
    int m_iPos = 0;
    int m_iBytesEach = 128;
    bool m_bActive = false;
    int m_iLastPrintedPercent = -1;
    std::chrono::steady_clock::time_point m_Start;
};
