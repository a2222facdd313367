// KC1FamilyTelegram: the common command table and the checks of the KC1 families.
#include <KMRComm/KC1FamilyTelegram.h>

#include <KMRComm/KCTelegram.h>
#include <KMRComm/KMRCommException.h>

#include <KMRBase/KMRException.h>

KC1FamilyTelegram::KC1FamilyTelegram(ETelegram eTelegram_i) : KMRAbstractTelegram(eTelegram_i) {}
KC1FamilyTelegram::KC1FamilyTelegram(const KC1FamilyTelegram& other_i) = default;
KC1FamilyTelegram& KC1FamilyTelegram::operator=(const KC1FamilyTelegram& other_i) = default;
KC1FamilyTelegram::~KC1FamilyTelegram() = default;

// Recomputes the KC checksum over n_i bytes at p_i and compares it with chk_i.
bool KC1FamilyTelegram::IsChecksumCorrect(unsigned char chk_i, const unsigned char* p_i, unsigned int n_i) const
{
    return CalcChecksum(p_i, n_i) == chk_i;
}

// Rejects every telegram at this level; _AssignResponse throws on a rejection.
bool KC1FamilyTelegram::IsTelegramValid(const unsigned char* /*pTelegram_i*/, unsigned int /*iTelegramLen_i*/)
{
    return false;
}

unsigned char KC1FamilyTelegram::CalcChecksum(const unsigned char* p_i, unsigned int n_i)
{
    return KCTelegram::CalcChecksum(p_i, n_i);
}

// Only CMD_POLL maps to a kind here; any other command gives ENone.
ETelegram KC1FamilyTelegram::DetermineSendTelegramTypeFromCmd() const
{
    return GetCmd() == CMD_POLL ? EPoll : ENone;
}

// Several commands share a kind: start and stop both answer EActivateContent, and get-status and
// request-test both answer EPerformLEDTest, so the kind alone does not tell which command was
// sent.
ETelegram KC1FamilyTelegram::_GetCommonRequestTelegram(unsigned char cmd_i)
{
    switch (cmd_i)
    {
    case CMD_POLL:
        return EPoll;
    case CMD_SENDPICTURE:
        return ESetContent;
    case CMD_STARTMESSAGE:
    case CMD_STOPMESSAGE:
        return EActivateContent;
    case CMD_GETLEDSTATUS:
    case CMD_REQUESTLEDTEST:
        return EPerformLEDTest;
    case CMD_GETINTENSITY:
        return EGetBrightness;
    case CMD_SENDCONFIG:
        return ESetConfiguration;
    case CMD_SETINTENSITY:
        return ESetBrightness;
    case CMD_GETMESSAGE:
        return EGetActiveContentID;
    case CMD_GETPICTURE:
        return EGetContent;
    default:
        return ENone;
    }
}

// Checks come first, in this order: the telegram must pass IsTelegramValid, and the frame must
// still be empty, so a response is assigned at most once; either failure throws
// KMR_EXC_PLAUSIBILITY with where_i.
void KC1FamilyTelegram::_AssignResponse(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i,
                                        const char* where_i)
{
    if (!IsTelegramValid(pTelegram_i, iTelegramLen_i))
        KMR_THROW(KMR_EXC_PLAUSIBILITY, where_i, "IsTelegramValid (pTelegram_i, iTelegramLen_i)");
    if (!m_Frame.IsEmpty())
        KMR_THROW(KMR_EXC_PLAUSIBILITY, where_i, "m_pTelegram == NULL");
    // Bytes after the frame end belong to nobody here; the frame is read by its count.
    unsigned int frameLen = 0;
    // When the splitter reports a complete frame, only its length is kept; in every other state
    // the whole input is copied.
    if (KC1Frame::SplitResponse(pTelegram_i, iTelegramLen_i, frameLen) != ETelegramComplete)
        frameLen = iTelegramLen_i; // a derived class accepted more than the splitter does
    m_Frame.Assign(pTelegram_i, frameLen);
}

// Throws when the frame has fewer than five bytes, the least that holds the big-endian count in
// bytes 3 and 4.
unsigned short KC1FamilyTelegram::_GetResponseCount(const char* where_i) const
{
    if (m_Frame.Size() < 5)
        KMR_COMM_THROW(KMR_COMM_EXC_TELEGRAM, where_i, "Unable to retrieve count byte");
    return m_Frame.Count(0x00FF);
}
