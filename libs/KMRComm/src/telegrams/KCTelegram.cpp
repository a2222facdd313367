// KCTelegram: command tables, checksums, address order and the bounded payload accessors.
#include <KMRComm/KCTelegram.h>

#include <KMRComm/KMRKCTelegramConfig.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
// Pairs a one-byte command code with the ETelegram kind of its request; both request lookup tables
// below are filled from a list of these.
struct CmdKind
{
    // Used directly as the index into the 256-entry tables.
    unsigned char cmd;
    ETelegram request;
};

// Every command of the catalogue with its request kind; the response kind is one more.
constexpr CmdKind CATALOGUE[] = {
    {0x01, EPoll},
    {0x02, ESetSlaveAddress},
    {0x03, EGetSlaveAddress},
    {0x04, ESetGroupAddress},
    {0x05, EGetGroupAddress},
    {0x06, ESetBrightness},
    {0x07, EGetBrightness},
    {0x08, ESetDateTime},
    {0x09, EGetDateTime},
    {0x0B, EGetSoftwareVersion},
    {0x0C, ESetDigitalOutput},
    {0x0D, EGetCategoryValues},
    {0x10, EGetWigWagParameters},
    {0x11, EGetControllerID},
    {0x12, EResetController},
    {0x13, EDeleteContent},
    {0x14, EDeleteAllContent},
    {0x15, EGetContentSize},
    {0x16, EStartUpload},
    {0x17, EStopUpload},
    {0x18, EStartDownload},
    {0x19, EStopDownload},
    {0x1A, ESetContent},
    {0x1B, EGetContent},
    {0x1C, EActivateContent},
    {0x1D, EPerformLEDTest},
    {0x1E, ESetWigWagTime},
    {0x1F, EGetContentDataSize},
    {0x20, ESetWigWagMode},
    {0x21, ESyncWigWag},
    {0x22, EGetFreeMemory},
    {0x23, EActivateDormantContentID},
    {0x24, ESetDormantContentID},
    {0x25, EGetLedTestTimer},
    {0x26, ESetLedTestTimer},
    {0x27, EEnableAutoDimming},
    {0x28, ESetAutoDimming},
    {0x29, EGetAutoDimming},
    {0x30, ESetConfiguration},
    {0x31, EGetConfiguration},
    {0x32, EStartText},
    {0x33, EAddText},
    {0x34, EShowText},
    {0x35, EGetTextLength},
    {0x36, ESaveTextBmp},
    {0x37, EGetAsyncData},
    {0x38, ESetComTimeout},
    {0x39, EGetComTimeout},
    {0x3B, EGetActiveContentID},
    {0xFE, EGetAliveTime},
    {0xFF, EGetErrorCode},
    {0xF1, EStartUploadFirmware},
    {0xF6, EFormatFilesystem},
    {0xF0, EPollFirmware},
    {0xF3, ESetContentFirmware},
    {0xF2, EStopUploadFirmware},
    {0xFD, ETest},
    {0x3C, ESetLedErrorFilter},
    {0xF4, EEnableFirmwareUpdate},
    {0xF5, EResetFWController},
    {0x46, EGetBuildNumber},
    {0x43, ECIDAvailable},
    {0x2A, ESetProtocolAddress},
    {0x2B, EGetProtocolAddress},
    {0x0A, EStartSequence},
    {0x0E, EStopSequence},
    {0x3D, EGetLedErrorFilter},
    {0x3E, ESetBlinkTime},
    {0x3F, EGetBlinkTime},
    {0x40, EGetActiveSequence},
    {0x41, EGetContentIDChecksum},
    {0x42, ESyncSequence},
    {0x44, ESetComTimeoutContent},
    {0x45, EGetComTimeoutContent},
    {0xED, EGetManualControl},
    {0xEE, ESetManualControl},
    {0xEF, EGetStatusEx},
    {0x47, EGenerateDir},
};

// Commands that requests read from a byte stream leave without a kind.
constexpr unsigned char UNCLASSIFIED_STREAM_REQUESTS[] = {
    0x23, 0x24, 0x25, 0x26, 0x28, 0x29, 0x30, 0x31, 0x32, 0x33, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3B, 0x3C, 0xFD, 0xFE, 0xFF,
};

// Builds a table indexed by command byte in which each command in CATALOGUE maps to its request
// kind and every other byte to ENone; with streamTable_i set, the commands in
// UNCLASSIFIED_STREAM_REQUESTS are set back to ENone afterwards.
constexpr std::array<ETelegram, 256> MakeRequestTable(bool streamTable_i)
{
    std::array<ETelegram, 256> table{};
    // The explicit fill makes unlisted commands ENone whatever numeric value ENone has; the
    // value-initialised array alone would hold zero.
    for (auto& kind : table)
        kind = ENone;
    // Each command occurs once in CATALOGUE, so no entry overwrites another and the order of the
    // catalogue does not matter.
    for (const CmdKind& entry : CATALOGUE)
        table[entry.cmd] = entry.request;
    // Clearing runs after the catalogue pass so it wins: 0x30, for example, maps to
    // ESetConfiguration in REQUEST_KINDS but to ENone in STREAM_REQUEST_KINDS.
    if (streamTable_i)
        for (unsigned char cmd : UNCLASSIFIED_STREAM_REQUESTS)
            table[cmd] = ENone;
    return table;
}

// Both tables are computed at compile time and have one entry for every possible unsigned char, so
// the lookups below need no bounds check.
constexpr std::array<ETelegram, 256> REQUEST_KINDS = MakeRequestTable(false);
constexpr std::array<ETelegram, 256> STREAM_REQUEST_KINDS = MakeRequestTable(true);

// Classes each command byte as basic, extended or unknown; the class sets the payload overhead
// that _DataSize and _Data use.
constexpr std::array<KCTelegram::ETelegramType, 256> MakeTypeTable()
{
    std::array<KCTelegram::ETelegramType, 256> table{};
    for (auto& type : table)
        type = KCTelegram::ETypeUnknown;
    // Marks the inclusive range first_i to last_i as basic.
    auto basic = [&table](unsigned int first_i, unsigned int last_i)
    {
        for (unsigned int cmd = first_i; cmd <= last_i; ++cmd)
            table[cmd] = KCTelegram::ETypeBasic;
    };
    basic(0x01, 0x0E);
    basic(0x10, 0x19);
    basic(0x1C, 0x2B);
    basic(0x30, 0x39);
    // Single codes are marked as one-element ranges.
    for (unsigned int cmd : {0x3B, 0x3C, 0x3E, 0x3F, 0x40, 0x42, 0x43, 0x46, 0x47})
        basic(cmd, cmd);
    basic(0xED, 0xF6);
    basic(0xFD, 0xFF);
    // 0x1A and 0x1B lie in the gap between the ranges 0x10 to 0x19 and 0x1C to 0x2B, so these
    // lines set them rather than override a basic entry; every byte not named in this function
    // stays ETypeUnknown.
    table[0x1A] = KCTelegram::ETypeExtended;
    table[0x1B] = KCTelegram::ETypeExtended;
    return table;
}

constexpr std::array<KCTelegram::ETelegramType, 256> COMMAND_TYPES = MakeTypeTable();
} // namespace

KCTelegram::KCTelegram(ETelegram eTelegram_i) : KMRAbstractTelegram(eTelegram_i) {}

KCTelegram::KCTelegram(const KCTelegram& other_i) : KMRAbstractTelegram(other_i)
{
    // Gives the copy its own buffer holding the same bytes; a source without a frame leaves the
    // copy empty with length 0.
    _AssignFrame(other_i.m_pTelegram.get(), other_i.m_iTelegramLen);
}

KCTelegram& KCTelegram::operator=(const KCTelegram& other_i)
{
    // Skipping self-assignment avoids reallocating and copying the frame onto itself.
    if (this != &other_i)
    {
        KMRAbstractTelegram::operator=(other_i);
        _AssignFrame(other_i.m_pTelegram.get(), other_i.m_iTelegramLen);
    }
    return *this;
}

KCTelegram::~KCTelegram() = default;

unsigned char KCTelegram::GetAddr() const
{
    // The configuration flag decides the order of the address pair: when GetUseSubAddress is true
    // the address is byte 2 and the sub-address byte 3, otherwise the reverse; GetSubAddr and
    // _WriteAddress follow the same rule.
    const bool addrFirst = KMRKCTelegramConfig::GetKCTelegramConfig()->GetUseSubAddress();
    return _ByteAt(addrFirst ? 2 : 3, 0xFF);
}

unsigned char KCTelegram::GetSubAddr() const
{
    // Needs the whole address pair, whichever of the two bytes it is.
    if (m_iTelegramLen < 4)
        return 0xFF;
    // Reads the other byte of the pair than GetAddr does, so a frame written by _WriteAddress
    // gives back the same two values under either setting.
    const bool addrFirst = KMRKCTelegramConfig::GetKCTelegramConfig()->GetUseSubAddress();
    return m_pTelegram[addrFirst ? 3 : 2];
}

bool KCTelegram::IsExtendedTelegram() const
{
    // Both type tests look only at the command byte; a command classed ETypeUnknown makes both of
    // them false.
    return GetTelegramTypeFromCmd(GetCmd()) == ETypeExtended;
}

bool KCTelegram::IsBasicTelegram() const
{
    return GetTelegramTypeFromCmd(GetCmd()) == ETypeBasic;
}

// Holds when chk_i is the two's complement of the byte sum, that is when the bytes plus chk_i add
// up to 0 modulo 256.
bool KCTelegram::IsChecksumCorrect(unsigned char chk_i, const unsigned char* p_i, unsigned int n_i) const
{
    return CalcChecksum(p_i, n_i) == chk_i;
}

bool KCTelegram::IsTelegramValid(const unsigned char* /*pTelegram_i*/, unsigned int /*iTelegramLen_i*/)
{
    return false;
}

// Returns the negated low byte of the sum: for bytes 0x01, 0x02, 0x03 the sum is 0x06 and the
// result 0xFA, since 0x06 + 0xFA = 0x100. A null pointer or a length of zero gives 0.
unsigned char KCTelegram::CalcChecksum(const unsigned char* p_i, unsigned int n_i)
{
    if (p_i == nullptr)
        return 0;
    // Only the low byte of the sum matters, so an 8-bit accumulator is exact; it lets the
    // compiler add sixteen or more bytes per vector instruction.
    unsigned char sum = 0;
    for (unsigned int i = 0; i < n_i; ++i)
        sum = static_cast<unsigned char>(sum + p_i[i]);
    return static_cast<unsigned char>(0u - sum);
}

// Negation distributes over addition modulo 256, so adding the checksums of consecutive chunks
// gives the checksum of the whole: chunks summing to 0x06 and 0x05 give 0xFA + 0xFB = 0xF5, the
// negation of 0x0B.
unsigned char KCTelegram::CalcChecksum(const unsigned char* p_i, unsigned long n_i)
{
    // Frames are far below 4 GiB; chunking keeps the sum exact for any length.
    unsigned char chk = 0;
    while (n_i > 0)
    {
        // Each chunk is at most 0x40000000 bytes, so its length fits the unsigned int overload.
        const auto chunk = static_cast<unsigned int>(std::min<unsigned long>(n_i, 0x40000000ul));
        chk = static_cast<unsigned char>(chk + CalcChecksum(p_i, chunk));
        p_i += chunk;
        n_i -= chunk;
    }
    return chk;
}

// Pure table lookup that uses no telegram state, so a command can be classed before any frame
// exists.
KCTelegram::ETelegramType KCTelegram::GetTelegramTypeFromCmd(unsigned char cmd_i)
{
    return COMMAND_TYPES[cmd_i];
}

ETelegram KCTelegram::GetRequestTelegramFromCmd(unsigned char cmd_i)
{
    return REQUEST_KINDS[cmd_i];
}

// Unlike GetRequestTelegramFromCmd this reads the stream table, so the commands in
// UNCLASSIFIED_STREAM_REQUESTS give ENone here although they have a catalogue kind.
ETelegram KCTelegram::DetermineSendTelegramTypeFromCmd() const
{
    return STREAM_REQUEST_KINDS[GetCmd()];
}

// Copies the bytes into a newly allocated buffer; a null pointer or a length of zero empties the
// telegram instead.
void KCTelegram::_AssignFrame(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i)
{
    if (pTelegram_i == nullptr || iTelegramLen_i == 0)
    {
        m_pTelegram.reset();
        m_iTelegramLen = 0;
        return;
    }
    // The new buffer is filled before m_pTelegram is replaced, so if the allocation throws, the
    // old frame and its length stay unchanged.
    std::unique_ptr<unsigned char[]> frame(new unsigned char[iTelegramLen_i]);
    std::memcpy(frame.get(), pTelegram_i, iTelegramLen_i);
    m_pTelegram = std::move(frame);
    m_iTelegramLen = iTelegramLen_i;
}

unsigned char* KCTelegram::_AllocateFrame(unsigned int iTelegramLen_i)
{
    // The trailing () zero-initialises the buffer, so bytes the caller does not write read as 0;
    // the previous frame is freed here.
    m_pTelegram.reset(new unsigned char[iTelegramLen_i]());
    m_iTelegramLen = iTelegramLen_i;
    return m_pTelegram.get();
}

// p_io must hold at least four bytes; the pair is written in the order that GetAddr and GetSubAddr
// read it back.
void KCTelegram::_WriteAddress(unsigned char* p_io, unsigned char addr_i, unsigned char subAddr_i)
{
    const bool addrFirst = KMRKCTelegramConfig::GetKCTelegramConfig()->GetUseSubAddress();
    p_io[2] = addrFirst ? addr_i : subAddr_i;
    p_io[3] = addrFirst ? subAddr_i : addr_i;
}

// The count byte at index 4 includes an overhead of 1 byte for basic and 3 for extended commands.
// Example: a basic frame of 10 bytes with cmdOffset_i 5 and count 4 gives min(3, 10 - 6) = 3; a
// count of 9 gives min(8, 4) = 4.
unsigned int KCTelegram::_DataSize(unsigned int cmdOffset_i) const
{
    if (m_iTelegramLen < 5)
        return 0;
    const unsigned int count = m_pTelegram[4];
    const unsigned int overhead = IsExtendedTelegram() ? 3 : 1;
    // A count below the overhead holds no payload; returning here also keeps count - overhead from
    // wrapping around.
    if (count < overhead)
        return 0;
    // The count byte may claim more than the frame holds (a frame set unchecked): the
    // payload never reaches beyond the frame's last byte.
    const unsigned int dataOffset = cmdOffset_i + overhead;
    const unsigned int available = m_iTelegramLen > dataOffset ? m_iTelegramLen - dataOffset : 0;
    return std::min(count - overhead, available);
}

const unsigned char* KCTelegram::_Data(unsigned int cmdOffset_i) const
{
    if (_DataSize(cmdOffset_i) == 0)
        return nullptr;
    // Uses the same offset that _DataSize computes, so the pointer and the size describe one range
    // inside the frame.
    return m_pTelegram.get() + cmdOffset_i + (IsExtendedTelegram() ? 3 : 1);
}
