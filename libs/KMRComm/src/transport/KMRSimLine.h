// KMRSimLine: a serial line whose far end is a simulator on a Unix socket ("sim:<path>").
#pragma once

#include <KMRPlatform/KMRSimSerial.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kmr::transport
{
// The serial port keeps its terminal code: the line owns a pseudo-terminal whose slave the
// port opens like any device. Bytes from the simulator are written into the terminal by a
// bridge thread, so the port's event wait and reads work unchanged. Everything towards the
// simulator (data bytes, DTR/RTS, line queries) is sent on the socket directly by the
// caller's thread, in the order of the calls, so that a line change never overtakes the
// bytes written before it. The socket protocol is that of KMRPlatform/KMRSimSerial.h.
//
// CTS and DSR come from the simulator's status messages: the answer to each query, and
// any status it sends of its own accord. A change raises ChangeEvent().
//
// The terminal cannot keep data bits below 8 or parity; the line remembers them for the
// port to read back.
//
// Thread safety: every operation may be called from any thread; the bridge thread only
// reads the socket and writes the terminal.
class KMRSimLine
{
public:
    // Connects to the simulator (name_i "sim:<path>"), makes the terminal, raises DTR and RTS
    // and learns the simulator's lines. Null with an errno value on failure (ETIMEDOUT when
    // the simulator does not answer the line query within a second).
    static std::unique_ptr<KMRSimLine> Open(const std::string& name_i, int& error_o);
    ~KMRSimLine();
    KMRSimLine(const KMRSimLine&) = delete;
    KMRSimLine& operator=(const KMRSimLine&) = delete;

    // The terminal device the port opens.
    const std::string& DeviceName() const { return m_strSlaveName; }

    // Each answers 0 or an errno value (EPIPE when the simulator is gone).
    int Write(const void* data_i, std::size_t size_i);
    int SetDTR(bool bOn_i);
    int SetRTS(bool bOn_i);
    // The simulator's lines (LINE_CTS, LINE_DSR bits) after it took everything sent before;
    // false when it is gone or does not answer within a second.
    bool QueryLines(uint8_t& lines_o);
    // Asks for the lines without waiting; the answer counts as a change when it differs.
    int RequestLines();
    // Drops bytes received from the simulator and not yet in the terminal.
    void Purge();

    // Readable while a change of CTS or DSR has not been taken.
    int ChangeEvent() const { return m_iChangeEvent; }
    // The CTS/DSR bits that changed since the last call; consumes the change event.
    uint8_t TakeChanges();

    // The line's speed and character size: bytes are carried no faster in either direction
    // (baud_i 0, the state after Open: at once).
    void SetSpeed(uint32_t baud_i, uint32_t bitsPerCharacter_i)
    {
        m_SendPacer.SetSpeed(baud_i, bitsPerCharacter_i);
        m_ReceivePacer.SetSpeed(baud_i, bitsPerCharacter_i);
    }

    // The character format the port was set to (the terminal keeps 8N).
    int m_iDataBits = 8;
    int m_iParity = 0;
    bool m_bParityCheck = false;

private:
    KMRSimLine() = default;
    int _Send(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i);
    int _SendLocked(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i);
    void _Bridge();
    void _Gone();

    int m_iSocket = -1;
    int m_iMaster = -1;
    int m_iSlave = -1; // kept open: a master without any open slave reports a hang-up
    int m_iStopEvent = -1;
    int m_iChangeEvent = -1;
    std::string m_strSlaveName;
    std::thread m_Bridge;
    kmr::platform::SimLinePacer m_SendPacer;
    kmr::platform::SimLinePacer m_ReceivePacer;

    // Serialises sends, so that messages keep the order of the calls.
    std::mutex m_SendLock;
    uint8_t m_ucOwnLines = 0;

    std::mutex m_StateLock;
    std::condition_variable m_StateChanged;
    uint8_t m_ucLines = 0;
    uint8_t m_ucReported = 0;
    uint64_t m_ulQueries = 0;
    uint64_t m_ulAnswers = 0;
    bool m_bGone = false;
    std::vector<uint8_t> m_Pending; // from the simulator, not yet written to the terminal
};
} // namespace kmr::transport
