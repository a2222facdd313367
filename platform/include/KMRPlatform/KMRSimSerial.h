// KMRSimSerial: a serial line simulated over a Unix socket: data bytes and modem line changes, both sides.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kmr::platform
{
// Device names "sim:<socket path>" name a simulated line.
inline constexpr const char* SIM_SERIAL_PREFIX = "sim:";
bool IsSimSerialName(const std::string& name_i);

// The protocol on the stream socket: messages of a type byte, a 16-bit little-endian length
// and the payload.
//   'D' data bytes, either direction;
//   'L' client to simulator: the client's lines (bit 0 DTR, bit 1 RTS);
//   'Q' client to simulator: asks for the simulator's lines;
//   'S' simulator to client: its lines (bit 2 CTS, bit 3 DSR), the answer to 'Q'.
// One stream keeps everything in order: the answer to 'Q' comes after the simulator has
// taken every byte and line change sent before it.
class SimSerialCodec
{
public:
    static constexpr uint8_t DATA = 'D';
    static constexpr uint8_t LINES = 'L';
    static constexpr uint8_t QUERY = 'Q';
    static constexpr uint8_t STATUS = 'S';
    static constexpr uint8_t LINE_DTR = 0x01;
    static constexpr uint8_t LINE_RTS = 0x02;
    static constexpr uint8_t LINE_CTS = 0x04;
    static constexpr uint8_t LINE_DSR = 0x08;
    static constexpr std::size_t MAX_PAYLOAD = 4096;

    struct Message
    {
        uint8_t type = 0;
        std::vector<uint8_t> payload;
    };

    static std::vector<uint8_t> Encode(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i);
    void Append(const uint8_t* bytes_i, std::size_t size_i);
    // The next complete message; false when more bytes are needed. A length above
    // MAX_PAYLOAD marks the stream broken (IsBroken) and nothing more is handed out.
    bool Next(Message& message_o);
    bool IsBroken() const { return m_bBroken; }

private:
    std::vector<uint8_t> m_buffer;
    bool m_bBroken = false;
};

// The time one direction of a serial line needs to carry bytes: a block handed over at a
// moment has crossed the line when its characters (start bit, data bits, parity, stop bits
// each) have passed at the line's speed, behind the characters still on the line. A
// simulated line waits for that before it hands bytes on, so a peer on it sees no more
// bytes per second than a real line of that speed carries, and a master that polls as fast
// as its answers come costs no more than on a real bus.
// Thread safety: every operation may be called from any thread.
class SimLinePacer
{
public:
    using Clock = std::chrono::steady_clock;

    // baud_i 0: the line carries bytes at once.
    void SetSpeed(uint32_t baud_i, uint32_t bitsPerCharacter_i);
    uint32_t Baudrate() const;
    // When size_i bytes handed over at now_i have crossed the line.
    Clock::time_point Carry(std::size_t size_i, Clock::time_point now_i = Clock::now());
    // Carry, and waits until then.
    void CarryAndWait(std::size_t size_i);
    // The line time of size_i characters at bitsPerCharacter_i bits and baud_i baud.
    static std::chrono::nanoseconds LineTime(std::size_t size_i, uint32_t baud_i, uint32_t bitsPerCharacter_i);

private:
    mutable std::mutex m_mtx;
    uint32_t m_uiBaud = 0;
    uint32_t m_uiBits = 11;
    Clock::time_point m_lineFree{};
};

// The client side: connects to the simulator's socket and offers what a serial port offers.
// Thread safety: one thread at a time.
class SimSerialClient
{
public:
    SimSerialClient() = default;
    SimSerialClient(const SimSerialClient&) = delete;
    SimSerialClient& operator=(const SimSerialClient&) = delete;
    ~SimSerialClient() { Close(); }

    // name_i: "sim:<path>" or a bare path. Answers 0 or an errno value.
    int Open(const std::string& name_i);
    void Close();
    bool IsOpen() const { return m_iFd >= 0; }
    // Answers 0 or an errno value; writes everything.
    int Write(const uint8_t* data_i, std::size_t size_i);
    // Up to max_i bytes, waiting at most timeoutMs_i for the first; answers the count, or -1
    // when the simulator went away.
    int Read(uint8_t* data_o, std::size_t max_i, uint32_t timeoutMs_i);
    // Drops bytes received but not read.
    void Purge();
    int SetLines(bool dtr_i, bool rts_i);
    // The line's speed and character size: bytes are carried no faster in either direction
    // (baud_i 0: at once, the state after Open).
    void SetSpeed(uint32_t baud_i, uint32_t bitsPerCharacter_i);
    // The simulator's lines after it took everything sent so far; false when it went away.
    bool GetLines(bool& cts_o, bool& dsr_o);
    int Descriptor() const { return m_iFd; }

private:
    // Reads what the socket has (waiting up to timeoutMs_i for something); false when closed.
    bool _Pump(uint32_t timeoutMs_i);

    int m_iFd = -1;
    SimSerialCodec m_codec;
    std::deque<uint8_t> m_received;
    int m_iStatus = -1;
    uint8_t m_ucLines = SimSerialCodec::LINE_DTR;
    SimLinePacer m_sendPacer;
    SimLinePacer m_receivePacer;
};
} // namespace kmr::platform
