// KMRFleetItemUI: events from the procedures of one item.
#include "KMRFleetItemUI.h"

KMRJson KMRFleetItemUI::_Event(const char* type_i) const
{
    KMRJson event = KMREventWriter::Make(type_i);
    event["item"] = m_iItem;
    return event;
}

// Nobody can answer, so an Ok-only box returns Ok and any question returns No, which declines it.
EKMRAnswer KMRFleetItemUI::MessageBox(const KMRString& text_i, const KMRString& title_i, EKMRIcon,
                                      EKMRButtons buttons_i)
{
    KMRJson event = _Event("warning");
    event["text"] = (title_i + ": " + text_i).GetString();
    m_rSink.Emit(std::move(event));
    return buttons_i == EKMRButtons::Ok ? EKMRAnswer::Ok : EKMRAnswer::No;
}

void KMRFleetItemUI::OnLogEntry(const KMRString& text_i)
{
    KMRString text(text_i);
    text.Trim();
    if (text.IsEmpty())
        return;
    // Entries that contain one of these markers are also collected into LastError, joined by "; ".
    if (text.Find("ERROR") >= 0 || text.Find("Error") >= 0 || text.Find("WARNING") >= 0 || text.Find("reason:") >= 0 ||
        text.Find("not reachable") >= 0)
        m_strLastError += (m_strLastError.empty() ? "" : "; ") + std::string(text.GetString());
    KMRJson event = _Event("log");
    event["text"] = text.GetString();
    m_rSink.Emit(std::move(event));
}

void KMRFleetItemUI::ShowPhase(const KMRString& text_i, uint32_t waitMs_i)
{
    KMRJson event = _Event("step");
    event["text"] = text_i.GetString();
    event["wait_ms"] = waitMs_i;
    m_rSink.Emit(std::move(event));
}

// For example, range 0 to 102 gives a total of 100 sequences.
void KMRFleetItemUI::SetRange(int lower_i, int upper_i)
{
    // The engine's firmware range is 0 .. N+2; a complete upload ends at N.
    m_bFirmwareRange = true;
    m_iTotal = std::max(0, upper_i - lower_i - 2);
    m_iDone = 0;
    // Firmware steps count 128 bytes each for the rate below.
    m_iBytesEach = 128;
    m_iLastBucket = -1;
    m_Start = std::chrono::steady_clock::now();
}

void KMRFleetItemUI::StepIt()
{
    if (!m_bFirmwareRange)
        return;
    m_iDone += m_iStep;
    // The last step always emits an event, even when its 5 % bucket was already reported.
    _Progress(m_iDone >= m_iTotal);
}

void KMRFleetItemUI::SetPos(int position_i)
{
    if (position_i != 0)
    {
        // A non-zero position sets the count directly and emits only when the bucket changes.
        m_iDone = position_i;
        _Progress(false);
        return;
    }
    // Reset before a new pass of the update: the next transfer counts from 0.
    m_bFirmwareRange = false;
    m_iDone = 0;
    m_iTotal = 0;
    m_iLastBucket = -1;
}

void KMRFleetItemUI::PumpPaintMessages()
{
    // The pump counts content sequences only while no firmware range is active, so firmware
    // progress is not counted twice.
    if (m_bFirmwareRange)
        return;
    // Content transfers: the engine pumps once per confirmed sequence of 125 bytes; the
    // sequences of all contents of an upload script add up.
    if (m_iDone == 0)
        m_Start = std::chrono::steady_clock::now();
    m_iBytesEach = 125;
    ++m_iDone;
    _Progress(false);
}

void KMRFleetItemUI::_Progress(bool final_i)
{
    // With a total there are 20 buckets, one every 5 %: total 200 and 30 done gives bucket 3.
    // Without a total, a new bucket starts every 50 sequences.
    const int bucket = m_iTotal > 0 ? m_iDone * 20 / m_iTotal : m_iDone / 50;
    if (!final_i && bucket == m_iLastBucket)
        return;
    m_iLastBucket = bucket;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
    KMRJson event = _Event("progress");
    event["what"] = m_bFirmwareRange ? "firmware" : "content";
    event["done"] = m_iDone;
    event["total"] = m_iTotal;
    // The rate is bytes per second since the start: 400 sequences of 125 bytes in 2 s give 25000.
    event["bytes_per_s"] = seconds > 0 ? static_cast<int64_t>(m_iDone * m_iBytesEach / seconds) : 0;
    m_rSink.Emit(std::move(event));
}
