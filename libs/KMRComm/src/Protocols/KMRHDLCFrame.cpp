// Protocols::KMRHDLCFrame: the receiver state machine, frame validation and frame building.
#include <KMRComm/KMRHDLCFrame.h>

#include <KMRComm/KMRCommException.h>

#include <KMRBase/KMRCrc16.h>
#include <KMRBase/KMRString.h>

#include <algorithm>

namespace Protocols
{
namespace
{
// Built on first call and then shared by every check computation in this file, so the CRC table is
// set up once per process.
const KMRCrc16& Crc()
{
    static const KMRCrc16 crc(KMRCrc16::CCITT);
    return crc;
}

// PMPP accepts the first address byte and one more.
constexpr int PMPP_MAX_ADDRESS_BYTES_AFTER_FIRST = 1;
} // namespace

// The floor of 4 lets the smallest frame fit: address, control and two check bytes. _Append
// refuses a byte only once the frame already holds m_MaxFrameSize bytes, so exactly four bytes
// fit.
KMRHDLCFrame::KMRHDLCFrame(size_t maxFrameSize_i) : m_MaxFrameSize(std::max<size_t>(maxFrameSize_i, 4)) {}

KMRHDLCFrame::~KMRHDLCFrame() = default;

// Feeds one wire byte to the state machine. Returns true only when a flag closes a frame that
// reached EStateInformation, leaving that frame in m_Frame and m_Information for the caller to
// validate and clear.
bool KMRHDLCFrame::ReceiveByte(unsigned char byte_i)
{
    if (byte_i == FLAG)
    {
        // Flags are never escaped: a pending escape before a flag aborts the frame.
        const bool aborted = m_bEscape;
        m_bEscape = false;
        if (m_eState == EStateInformation && !aborted)
        {
            m_eState = EStateAfterFlag;
            return true;
        }
        // A frame cut short (or aborted) is dropped; the flag opens the next one.
        if (!m_Frame.empty() && m_eState != EStateAfterFlag)
            ++m_ulInvalidFrames;
        ClearFrame();
        m_eState = EStateAfterFlag;
        return false;
    }
    // Outside a frame every byte up to the next flag is ignored: at start, after Reset or after an
    // overflow.
    if (m_eState == EStateHunt)
        return false;
    if (byte_i == ESCAPE && !m_bEscape)
    {
        m_bEscape = true;
        return false;
    }
    // An escaped byte is restored with the same XOR that StuffFrame applied. An ESCAPE that
    // follows an ESCAPE also lands here and is XORed like any other byte.
    if (m_bEscape)
    {
        byte_i ^= ESCAPE_XOR;
        m_bEscape = false;
    }

    switch (m_eState)
    {
    // In the first address byte, bits 7..2 give the address, bit 1 the command/response flag, and
    // bit 0 ends the address field. For example 0x09 gives address 2 with the flag clear and goes
    // straight to EStateControl, which is what BuildFrame writes for address 2.
    case EStateAfterFlag:
        // A new frame begins: whatever the previous one left is gone now.
        ClearFrame();
        _Append(byte_i, false);
        m_ulAddress = byte_i >> 2;
        m_bCommandResponse = (byte_i & 0x02) != 0;
        m_eState = (byte_i & 0x01) != 0 ? EStateControl : EStateMoreAddress;
        break;
    case EStateMoreAddress:
        if (!_Append(byte_i, false))
            break;
        // Further bytes add seven bits each only while the address byte count stays below
        // MAX_ADDRESS_BYTES. Later bytes are still counted, and Validate refuses the frame on that
        // count.
        if (1 + m_iAddressBytes < MAX_ADDRESS_BYTES)
            m_ulAddress = (m_ulAddress << 7) | (byte_i >> 1);
        ++m_iAddressBytes;
        if ((byte_i & 0x01) != 0)
            m_eState = EStateControl;
        break;
    case EStateControl:
        if (!_Append(byte_i, false))
            break;
        m_usControl = byte_i;
        m_eState = EStateFirstCheck;
        break;
    // The two check bytes and everything after them go to m_Information as well as m_Frame. When
    // the closing flag arrives, the check is therefore the last two information bytes, which
    // Validate splits off.
    case EStateFirstCheck:
        if (_Append(byte_i, true))
            m_eState = EStateSecondCheck;
        break;
    case EStateSecondCheck:
        if (_Append(byte_i, true))
            m_eState = EStateInformation;
        break;
    case EStateInformation:
        _Append(byte_i, true);
        break;
    case EStateHunt:
        break;
    }
    return false;
}

// Returns false when the byte did not fit. The frame is then gone and the state is Hunt, so the
// callers in ReceiveByte must not advance the state.
bool KMRHDLCFrame::_Append(unsigned char byte_i, bool bInformation_i)
{
    if (m_Frame.size() >= m_MaxFrameSize)
    {
        // A line that never closes its frame must not make us grow without bound: drop the
        // frame and wait for the next flag.
        ++m_ulOverflows;
        ClearFrame();
        m_bEscape = false;
        m_eState = EStateHunt;
        return false;
    }
    m_Frame.push_back(byte_i);
    if (bInformation_i)
        m_Information.push_back(byte_i);
    return true;
}

// Returns the number of valid frames found in this chunk. A frame may span several calls because
// the state machine keeps its state between them. The callback sees the frame before ClearFrame
// empties it.
size_t KMRHDLCFrame::Receive(const unsigned char* data_i, size_t size_i,
                             const std::function<void(KMRHDLCFrame&)>& onFrame_i)
{
    size_t valid = 0;
    for (size_t i = 0; i < size_i; ++i)
    {
        if (!ReceiveByte(data_i[i]))
            continue;
        if (Validate())
        {
            ++m_ulValidFrames;
            ++valid;
            if (onFrame_i)
                onFrame_i(*this);
        }
        else
        {
            ++m_ulInvalidFrames;
        }
        ClearFrame();
    }
    return valid;
}

// Resets only the frame contents; unlike Reset, it keeps the receive state and any pending escape.
void KMRHDLCFrame::ClearFrame()
{
    m_Information.clear();
    m_Frame.clear();
    m_ulAddress = 0;
    m_bCommandResponse = false;
    m_iAddressBytes = 0;
    m_usControl = 0;
    m_ulReceivedCheck = 0;
    m_bCheckRemoved = false;
}

void KMRHDLCFrame::Reset()
{
    ClearFrame();
    m_bEscape = false;
    m_eState = EStateHunt;
}

bool KMRHDLCFrame::Validate()
{
    // This guard keeps a second Validate of the same frame from stripping two more bytes off the
    // payload.
    if (!m_bCheckRemoved)
    {
        if (m_Information.size() < 2 || m_Frame.size() < m_Information.size())
            return false;
        const size_t n = m_Information.size();
        // The check is read high byte first, the order BuildFrame writes it. For example, trailing
        // bytes 0x12 0x34 give 0x1234.
        m_ulReceivedCheck = (static_cast<uint32_t>(m_Information[n - 2]) << 8) | m_Information[n - 1];
        m_Information.resize(n - 2);
        m_Frame.resize(m_Frame.size() - 2);
        m_bCheckRemoved = true;
    }
    // The check covers address, control and information without the check bytes, the same span
    // BuildFrame computes over.
    if (CalculateCheck(m_Frame.data(), m_Frame.size()) != m_ulReceivedCheck)
        return false;
    if (m_iAddressBytes >= MAX_ADDRESS_BYTES)
        return false;
    // Only UI, UP and test frames pass, so any other control value is counted as invalid by
    // Receive.
    return IsUI() || IsUP() || IsTest();
}

bool KMRHDLCFrame::IsAddressedTo(uint32_t ownAddress_i, const std::vector<uint32_t>& groupAddresses_i) const
{
    // The frame counts as addressed here if it carries the own address, the all-stations address
    // or any listed group address.
    return m_ulAddress == ownAddress_i || m_ulAddress == ALL_STATIONS_ADDRESS ||
           std::find(groupAddresses_i.begin(), groupAddresses_i.end(), m_ulAddress) != groupAddresses_i.end();
}

bool KMRHDLCFrame::ValidatePMPP()
{
    // The frame is refused for address 0, for more than one address byte after the first, or for
    // the all-stations address carried with extra address bytes.
    if ((m_ulAddress == ALL_STATIONS_ADDRESS && m_iAddressBytes > 0) || m_ulAddress == 0 ||
        m_iAddressBytes > PMPP_MAX_ADDRESS_BYTES_AFTER_FIRST)
        return false;
    const bool toAll = m_ulAddress == ALL_STATIONS_ADDRESS;
    if (IsUP() && (toAll || m_bCommandResponse))
        return false;
    if (IsUI() && (toAll || m_bCommandResponse) && IsPollFinal())
        return false;
    if (IsUP() && !IsPollFinal())
        return false;
    if (IsUP() || IsTest())
        return true;
    // Test and UP frames are accepted without an identifier; a UI frame needs at least two
    // information bytes before the identifier is read.
    if (!IsUI() || m_Information.size() < 2)
        return false;
    uint16_t identifier = m_Information[0];
    size_t identifierSize = 1;
    // A first identifier byte with a clear low bit continues into a second byte. For example, 0x02
    // 0xC1 gives 0x02C1, and both bytes are removed, so GetInformation afterwards yields only the
    // payload.
    if ((m_Information[0] & 0x01) == 0)
    {
        identifier = static_cast<uint16_t>((m_Information[0] << 8) | m_Information[1]);
        identifierSize = 2;
    }
    m_Information.erase(m_Information.begin(), m_Information.begin() + static_cast<std::ptrdiff_t>(identifierSize));
    return identifier == PMPP_PROTOCOL_IDENTIFIER;
}

uint16_t KMRHDLCFrame::CalculateCheck(const unsigned char* data_i, size_t size_i)
{
    return Crc().Calculate(data_i, static_cast<unsigned int>(size_i), CHECK_INIT, CHECK_XOR_OUT);
}

void KMRHDLCFrame::BuildFrame(uint32_t address_i, unsigned char control_i, const unsigned char* information_i,
                              size_t size_i, std::vector<unsigned char>& frame_o)
{
    // The address is refused above MAX_SEND_ADDRESS because the frame carries a single address
    // byte, written as address*4+1 with the end-of-address bit set.
    if (address_i > MAX_SEND_ADDRESS)
    {
        KMR_COMM_THROW(KMR_COMM_EXC_SENDTELEGRAM, "KMRHDLCFrame::BuildFrame",
                       KMRString::Formatted("Station address %u does not fit one address byte", address_i).GetString());
    }
    frame_o.clear();
    frame_o.reserve(size_i + 4);
    frame_o.push_back(static_cast<unsigned char>(address_i * 4 + 1));
    frame_o.push_back(control_i);
    if (size_i != 0)
        frame_o.insert(frame_o.end(), information_i, information_i + size_i);
    const uint16_t check = CalculateCheck(frame_o.data(), frame_o.size());
    frame_o.push_back(static_cast<unsigned char>(check >> 8));
    frame_o.push_back(static_cast<unsigned char>(check & 0xFF));
}

void KMRHDLCFrame::StuffFrame(const unsigned char* frame_i, size_t size_i, std::vector<unsigned char>& wire_o)
{
    // Appends to wire_o without clearing it. The reserve allows for one escape in every 16 bytes
    // plus the two flags.
    wire_o.reserve(wire_o.size() + size_i + size_i / 16 + 2);
    wire_o.push_back(FLAG);
    for (size_t i = 0; i < size_i; ++i)
    {
        const unsigned char byte = frame_i[i];
        if (byte == FLAG || byte == ESCAPE)
        {
            wire_o.push_back(ESCAPE);
            wire_o.push_back(static_cast<unsigned char>(byte ^ ESCAPE_XOR));
        }
        else
        {
            wire_o.push_back(byte);
        }
    }
    wire_o.push_back(FLAG);
}

std::vector<unsigned char> KMRHDLCFrame::EncodeFrame(uint32_t address_i, unsigned char control_i,
                                                     const unsigned char* information_i, size_t size_i)
{
    // Works on local vectors only: BuildFrame first, then StuffFrame, so the result is a complete
    // wire image with both flags.
    std::vector<unsigned char> frame;
    BuildFrame(address_i, control_i, information_i, size_i, frame);
    std::vector<unsigned char> wire;
    StuffFrame(frame.data(), frame.size(), wire);
    return wire;
}
} // namespace Protocols
