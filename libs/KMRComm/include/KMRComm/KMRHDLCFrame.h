// Protocols::KMRHDLCFrame: HDLC-style frame codec (check sequence, byte stuffing, addressing) and receiver.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Protocols
{
// One HDLC frame on an asynchronous line: flag 0x7E, address (station address in bits 7..2,
// C/R in bit 1, extension bit 0 set on the last address byte), control byte, information
// field, a 16-bit check sequence and a closing flag. Between the flags 0x7E and 0x7D are
// sent as 0x7D followed by the byte XOR 0x20.
//
// Receiving: ReceiveByte runs the state machine one byte at a time and answers true when a
// closing flag completes a frame; Validate then strips and checks the check sequence and
// the control field. Receive does both over a buffer and hands every valid frame to a
// callback. Garbage before the first flag is skipped; a frame that grows beyond the
// maximum frame size is dropped and reception waits for the next flag.
//
// Sending: the static BuildFrame and StuffFrame (or EncodeFrame for both) produce the
// bytes of a frame; they keep no state.
//
// Thread safety: a frame object is a receiver's state and is used by one thread at a time;
// the static operations may run concurrently.
class KMRComm_API KMRHDLCFrame
{
public:
    static constexpr unsigned char FLAG = 0x7E;
    static constexpr unsigned char ESCAPE = 0x7D;
    static constexpr unsigned char ESCAPE_XOR = 0x20;

    // Control field: the two low bits are 1 1 for unnumbered frames, mask 0xEC selects
    // the kind, 0x10 is the poll/final bit.
    static constexpr unsigned char CONTROL_UI = 0x03;
    static constexpr unsigned char CONTROL_UP = 0x23;
    static constexpr unsigned char CONTROL_TEST = 0xE3;
    static constexpr unsigned char CONTROL_POLL_FINAL = 0x10;
    static constexpr unsigned char CONTROL_KIND_MASK = 0xEC;
    static constexpr unsigned char CONTROL_UNNUMBERED = 0x03;
    static constexpr unsigned char CONTROL_UI_POLL = CONTROL_UI | CONTROL_POLL_FINAL;      // 0x13
    static constexpr unsigned char CONTROL_TEST_FINAL = CONTROL_TEST | CONTROL_POLL_FINAL; // 0xF3

    // Address 63 reaches every station; a sent address field is one byte.
    static constexpr uint32_t ALL_STATIONS_ADDRESS = 63;
    static constexpr uint32_t MAX_SEND_ADDRESS = 63;
    static constexpr int MAX_ADDRESS_BYTES = 4;
    // The protocol identifier in front of the information field of point-to-multipoint frames.
    static constexpr uint16_t PMPP_PROTOCOL_IDENTIFIER = 0xC1;

    // Check sequence parameters of the 16-bit CRC (reflected CCITT polynomial).
    static constexpr uint16_t CHECK_INIT = 0xFFFF;
    static constexpr uint16_t CHECK_XOR_OUT = 0xFFFF;

    // The default cap on a received frame (address, control, information and check
    // sequence, after unstuffing).
    static constexpr size_t DEFAULT_MAX_FRAME_SIZE = 4096;

    enum EState
    {
        EStateHunt = 0,    // waiting for a flag (start, and after an overlong frame)
        EStateAfterFlag,   // a flag came: the next byte is the first address byte
        EStateMoreAddress, // further address bytes until one has bit 0 set
        EStateControl,
        EStateFirstCheck,  // the first two bytes after the control byte (the check sequence
        EStateSecondCheck, // of a frame without information)
        EStateInformation
    };

    explicit KMRHDLCFrame(size_t maxFrameSize_i = DEFAULT_MAX_FRAME_SIZE);
    KMRHDLCFrame(const KMRHDLCFrame&) = default;
    KMRHDLCFrame& operator=(const KMRHDLCFrame&) = default;

    // Slot 0: checks a complete frame: at least 2 bytes after the control byte, whose last two
    // (high byte first) are the received check sequence and are removed from the information
    // field and the frame; the CRC over address, control and information must equal them; the
    // control field must be UI, UP or TEST; at most 4 address bytes. Calling it again on the
    // same frame does not strip again.
    virtual bool Validate();
    virtual ~KMRHDLCFrame();

    // Feeds one received byte; true when a closing flag completed a frame (check it with
    // Validate before the next byte: the next frame's first address byte clears it).
    bool ReceiveByte(unsigned char byte_i);
    // Feeds a buffer; every complete frame that Validate accepts is handed to onFrame_i
    // (read its fields there), invalid ones are counted; the frame is cleared after each.
    // Answers the number of valid frames.
    size_t Receive(const unsigned char* data_i, size_t size_i, const std::function<void(KMRHDLCFrame&)>& onFrame_i);
    // Clears the buffers, the address and the control field; the state stays.
    void ClearFrame();
    // Back to waiting for a flag, everything cleared (counters stay).
    void Reset();

    // The station accepts the frame: address equal to its own, all stations (63) or one of
    // its group addresses.
    bool IsAddressedTo(uint32_t ownAddress_i, const std::vector<uint32_t>& groupAddresses_i) const;
    // The point-to-multipoint rules on a validated frame: address and poll rules, and for UI
    // frames the protocol identifier (one byte, or two bytes high first when the first byte's
    // lowest bit is 0), which is removed from the information field and must be 0xC1.
    bool ValidatePMPP();

    uint32_t GetAddress() const { return m_ulAddress; }
    bool GetCommandResponse() const { return m_bCommandResponse; }
    // Address bytes after the first.
    int GetAddressBytes() const { return m_iAddressBytes; }
    uint16_t GetControl() const { return m_usControl; }
    uint32_t GetReceivedCheck() const { return m_ulReceivedCheck; }
    EState GetState() const { return m_eState; }
    const std::vector<unsigned char>& GetInformation() const { return m_Information; }
    const std::vector<unsigned char>& GetFrame() const { return m_Frame; }
    bool IsExtendedControl() const { return m_bExtendedControl; }
    bool IsLongCheck() const { return m_bLongCheck; }
    bool IsPollFinal() const { return (m_usControl & CONTROL_POLL_FINAL) != 0; }
    bool IsUI() const { return IsKind(m_usControl, CONTROL_UI); }
    bool IsUP() const { return IsKind(m_usControl, CONTROL_UP); }
    bool IsTest() const { return IsKind(m_usControl, CONTROL_TEST); }
    size_t GetMaxFrameSize() const { return m_MaxFrameSize; }

    // Counters of Receive (valid, invalid frames) and of ReceiveByte (overlong frames dropped).
    uint32_t GetValidFrameCount() const { return m_ulValidFrames; }
    uint32_t GetInvalidFrameCount() const { return m_ulInvalidFrames; }
    uint32_t GetOverflowCount() const { return m_ulOverflows; }

    // The control byte is an unnumbered frame of the kind given as CONTROL_UI, CONTROL_UP or
    // CONTROL_TEST (poll/final bit ignored).
    static bool IsKind(uint16_t control_i, unsigned char kind_i)
    {
        return (control_i & CONTROL_UNNUMBERED) == CONTROL_UNNUMBERED &&
               (control_i & CONTROL_KIND_MASK) == (kind_i & CONTROL_KIND_MASK);
    }
    // The check sequence over the bytes, to be sent high byte first (this puts the low byte
    // of the CRC-16/X-25 value first on the line). "123456789" gives 0x6E90.
    static uint16_t CalculateCheck(const unsigned char* data_i, size_t size_i);
    // Address (address x 4 + 1, C/R 0), control, information and the check sequence, without
    // flags and stuffing. Throws KMRCommException when the address is above 63.
    static void BuildFrame(uint32_t address_i, unsigned char control_i, const unsigned char* information_i,
                           size_t size_i, std::vector<unsigned char>& frame_o);
    // Flag, the bytes with 0x7E and 0x7D escaped, flag; appended to wire_o.
    static void StuffFrame(const unsigned char* frame_i, size_t size_i, std::vector<unsigned char>& wire_o);
    // BuildFrame and StuffFrame in one: the bytes for the line.
    static std::vector<unsigned char> EncodeFrame(uint32_t address_i, unsigned char control_i,
                                                  const unsigned char* information_i, size_t size_i);

protected:
    // Appends to the frame (and, from the check-sequence states on, to the information
    // field); false when the frame would exceed the cap.
    bool _Append(unsigned char byte_i, bool bInformation_i);

    bool m_bExtendedControl = false;
    bool m_bLongCheck = false;
    uint32_t m_ulAddress = 0;
    bool m_bCommandResponse = false;
    int m_iAddressBytes = 0;
    uint16_t m_usControl = 0;
    uint32_t m_ulReceivedCheck = 0;
    EState m_eState = EStateHunt;
    std::vector<unsigned char> m_Information;
    std::vector<unsigned char> m_Frame;
    bool m_bEscape = false;

private:
    size_t m_MaxFrameSize;
    bool m_bCheckRemoved = false;
    // A counter that the thread feeding Receive increments while any thread reads it; a copy
    // of the frame takes the counts it has at that moment.
    class Counter
    {
    public:
        Counter() = default;
        Counter(const Counter& other_i) : m_Value(other_i) {}
        Counter& operator=(const Counter& other_i)
        {
            m_Value.store(other_i, std::memory_order_relaxed);
            return *this;
        }
        Counter& operator++()
        {
            m_Value.fetch_add(1, std::memory_order_relaxed);
            return *this;
        }
        operator uint32_t() const { return m_Value.load(std::memory_order_relaxed); }

    private:
        std::atomic<uint32_t> m_Value{0};
    };
    Counter m_ulValidFrames;
    Counter m_ulInvalidFrames;
    Counter m_ulOverflows;
};
} // namespace Protocols
