// KMRFleetItemUI: the user interface of one flash-script item, turned into events.
#pragma once

#include "KMREventWriter.h"

#include "IKMRUserInterface.h"

#include <chrono>
#include <string>

// Phases become "step" events, the progress bar and the per-sequence pump "progress"
// events (every 5 % and at the end), log entries "log" events and message boxes
// "warning" events, each with the item's number. Runs without questions never ask.
// Thread safety: used by the thread that runs the item; the sink is thread-safe.
class KMRFleetItemUI : public IKMRUserInterface, public IKMRProgressBar, public IKMRPaintPump
{
public:
    KMRFleetItemUI(IKMREventSink& sink_i, int item_i) : m_rSink(sink_i), m_iItem(item_i) {}

    // Sequences confirmed by the controller in the last transfer, and their number (0: unknown).
    int SequencesDone() const { return m_iDone; }
    int SequencesTotal() const { return m_iTotal; }
    // The error and warning entries of the item's log, joined by "; " ("" when none).
    const std::string& LastError() const { return m_strLastError; }

    EKMRAnswer MessageBox(const KMRString& text_i, const KMRString& title_i, EKMRIcon icon_i,
                          EKMRButtons buttons_i) override;
    void SetWaitCursor(bool) override {}
    KMRString PickFolder(const KMRString&) override { return "."; }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return this; }
    IKMRPaintPump* GetPaintPump() override { return this; }
    void OnLogEntry(const KMRString& text_i) override;
    void ShowPhase(const KMRString& text_i, uint32_t waitMs_i) override;

    void SetRange(int lower_i, int upper_i) override;
    void SetStep(int step_i) override { m_iStep = step_i; }
    void StepIt() override;
    void SetPos(int position_i) override;
    void PumpPaintMessages() override;

private:
    KMRJson _Event(const char* type_i) const;
    void _Progress(bool final_i);

    IKMREventSink& m_rSink;
    int m_iItem;
    bool m_bFirmwareRange = false;
    int m_iStep = 1;
    int m_iDone = 0;
    int m_iTotal = 0;
    int m_iBytesEach = 125;
    int m_iLastBucket = -1;
    std::chrono::steady_clock::time_point m_Start;
    std::string m_strLastError;
};
