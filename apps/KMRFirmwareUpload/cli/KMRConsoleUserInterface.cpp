// KMRConsoleUserInterface: messages on the standard streams and a progress line.
#include "KMRConsoleUserInterface.h"

#include <algorithm>
#include <unistd.h>

// Whether standard error is a terminal is decided once, at construction; it selects the
// self-redrawing bar or plain progress lines.
KMRConsoleUserInterface::KMRConsoleUserInterface() : m_bTerminal(::isatty(STDERR_FILENO) != 0) {}

EKMRAnswer KMRConsoleUserInterface::MessageBox(const KMRString& text_i, const KMRString& title_i, EKMRIcon icon_i,
                                               EKMRButtons buttons_i)
{
    // Closes an open progress line first, so the message does not land at the end of a
    // carriage-return bar.
    FinishProgress();
    if (m_pEvents != nullptr)
    {
        KMRJson event = KMREventWriter::Make("message");
        event["title"] = title_i.GetString();
        event["text"] = text_i.GetString();
        event["level"] = icon_i == EKMRIcon::Error ? "error" : icon_i == EKMRIcon::Warning ? "warning" : "info";
        m_pEvents->Emit(std::move(event));
        // No prompt is ever read: an OK-only box answers Ok, and any other box answers with the
        // preset m_eAnswer, No unless SetAnswer changed it.
        return buttons_i == EKMRButtons::Ok ? EKMRAnswer::Ok : m_eAnswer;
    }
    // Errors and warnings go to standard error, everything else to standard output.
    std::FILE* out = (icon_i == EKMRIcon::Error || icon_i == EKMRIcon::Warning) ? stderr : stdout;
    std::fprintf(out, "%s: %s\n", title_i.GetString(), text_i.GetString());
    std::fflush(out);
    return buttons_i == EKMRButtons::Ok ? EKMRAnswer::Ok : m_eAnswer;
}

void KMRConsoleUserInterface::OnLogEntry(const KMRString& text_i)
{
    if (!m_bEchoLog)
        return;
    FinishProgress();
    KMRString text(text_i);
    // Trimmed text that is empty is dropped in both modes.
    text.Trim();
    if (!text.IsEmpty() && m_pEvents != nullptr)
    {
        KMRJson event = KMREventWriter::Make("log");
        event["text"] = text.GetString();
        m_pEvents->Emit(std::move(event));
    }
    else if (!text.IsEmpty())
        std::fprintf(stderr, "%s\n", text.GetString());
}

// Events carry the raw wait in milliseconds; the text shows 1500 ms as "2 s", 999 ms as "999 ms",
// and a wait of 0 as the phase text alone.
void KMRConsoleUserInterface::ShowPhase(const KMRString& text_i, uint32_t waitMs_i)
{
    FinishProgress();
    if (m_pEvents != nullptr)
    {
        KMRJson event = KMREventWriter::Make("step");
        event["text"] = text_i.GetString();
        event["wait_ms"] = waitMs_i;
        m_pEvents->Emit(std::move(event));
        return;
    }
    // Whole seconds rounded up: the line states a bound, never less than the wait.
    if (waitMs_i >= 1000)
        std::fprintf(stderr, "%s, waiting %u s\n", text_i.GetString(), (waitMs_i + 999) / 1000);
    else if (waitMs_i > 0)
        std::fprintf(stderr, "%s, waiting %u ms\n", text_i.GetString(), waitMs_i);
    else
        std::fprintf(stderr, "%s\n", text_i.GetString());
    std::fflush(stderr);
}

void KMRConsoleUserInterface::CompleteProgress()
{
    FinishProgress();
}

void KMRConsoleUserInterface::StartSequences(const char* what_i, int total_i, int bytesEach_i)
{
    // A bar still open from an earlier transfer is closed first, so its counts are kept in
    // m_iDoneLast and m_iTotalLast before the reset.
    FinishProgress();
    m_pWhat = what_i;
    m_iBytesEach = bytesEach_i;
    m_iUpper = total_i;
    m_iPos = 0;
    m_iDoneLast = 0;
    m_iTotalLast = total_i;
    // With a total of 0 or less the bar stays inactive, and every SequenceDone call is ignored.
    m_bActive = total_i > 0;
    m_iLastPrintedPercent = -1;
    m_Start = std::chrono::steady_clock::now();
}

void KMRConsoleUserInterface::SequenceDone()
{
    if (!m_bActive)
        return;
    // After the last sequence FinishProgress clears m_bActive, so any extra confirmations after
    // that are ignored.
    ++m_iPos;
    const bool last = m_iPos >= m_iUpper;
    _Draw(last);
    // The count ends where it was announced: the last sequence closes the line.
    if (last)
        FinishProgress();
}

void KMRConsoleUserInterface::FinishProgress()
{
    if (m_bActive)
    {
        // The counts of the active transfer are saved before being zeroed, so SequencesDone() and
        // SequencesTotal() still report the last transfer after it ends.
        m_iDoneLast = std::min(m_iPos, m_iUpper);
        m_iTotalLast = m_iUpper;
    }
    // The newline is written only when a carriage-return bar was actually drawn, meaning text mode
    // on a terminal with at least one confirmed sequence.
    if (m_pEvents == nullptr && m_bActive && m_bTerminal && m_iPos > 0)
        std::fprintf(stderr, "\n");
    m_iUpper = 0;
    m_iPos = 0;
    m_bActive = false;
}

void KMRConsoleUserInterface::_Draw(bool final_i)
{
    if (!m_bActive || m_iUpper <= 0)
        return;
    const int done = std::min(m_iPos, m_iUpper);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
    // 50 sequences of 128 bytes each in 2 s give 3200 bytes/s.
    const double rate = seconds > 0 ? done * m_iBytesEach / seconds : 0;
    const int percent = done * 100 / m_iUpper;
    m_iDoneLast = done;
    m_iTotalLast = m_iUpper;
    if (m_pEvents != nullptr)
    {
        // Events are thinned to one per tens step: at 37 % after 30 %, 3 <= 3 and nothing is sent;
        // the final call always emits.
        if (!final_i && percent / 10 <= m_iLastPrintedPercent / 10)
            return;
        m_iLastPrintedPercent = percent;
        KMRJson event = KMREventWriter::Make("progress");
        event["what"] = m_pWhat;
        event["done"] = done;
        event["total"] = m_iUpper;
        event["bytes_per_s"] = static_cast<int64_t>(rate);
        m_pEvents->Emit(std::move(event));
    }
    else if (m_bTerminal)
    {
        constexpr int WIDTH = 30;
        // 25 of 100 sequences fill 7 of the 30 cells; %.*s takes that many '#' characters, %*s
        // pads the other 23 with spaces, and \r makes each draw overwrite the same line.
        const int filled = done * WIDTH / m_iUpper;
        std::fprintf(stderr, "\r%s [%.*s%*s] %d/%d sequences, %.0f bytes/s", m_pWhat, filled,
                     "##############################", WIDTH - filled, "", done, m_iUpper, rate);
        std::fflush(stderr);
    }
    else if (final_i || percent / 10 > m_iLastPrintedPercent / 10)
    {
        std::fprintf(stderr, "%s: %d/%d sequences, %.0f bytes/s\n", m_pWhat, done, m_iUpper, rate);
        m_iLastPrintedPercent = percent;
    }
}

void KMRConsoleUserInterface::Say(const KMRString& text_i)
{
    // With events, the answers are joined with newlines and kept for the result event instead of
    // being printed.
    if (m_pEvents != nullptr)
    {
        if (!m_strSaid.empty())
            m_strSaid += "\n";
        m_strSaid += text_i.GetString();
        return;
    }
    std::printf("%s\n", text_i.GetString());
    std::fflush(stdout);
}

void KMRConsoleUserInterface::OnConnected(const KMRString& link_i, int address_i, bool firmwareMode_i)
{
    // In text mode the connection is not reported.
    if (m_pEvents == nullptr)
        return;
    KMRJson event = KMREventWriter::Make("connected");
    event["link"] = link_i.GetString();
    event["address"] = address_i;
    event["mode"] = firmwareMode_i ? "firmware" : "user";
    m_pEvents->Emit(std::move(event));
}
