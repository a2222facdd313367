// LSPort: the converter's serial port: a terminal device or a simulated line ("sim:<path>").
#pragma once

#include <KMRPlatform/KMRSimSerial.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Error numbers are errno values. Thread safety: the driver's bus lock serialises all use.
class LSPort
{
public:
    LSPort() = default;
    LSPort(const LSPort&) = delete;
    LSPort& operator=(const LSPort&) = delete;
    ~LSPort() { Close(); }

    // Opens the device (COMn through the platform's names, a path, or sim:<path>) for this
    // process alone, with 19200 baud, 8E1, raw. Answers 0, or the failing step as the driver's
    // open result: OPEN_FAILED (no such device, or in use), SETTINGS_UNREADABLE (no terminal),
    // SETTINGS_REFUSED.
    static constexpr int OPEN_FAILED = 2;
    static constexpr int SETTINGS_UNREADABLE = 7;
    static constexpr int SETTINGS_REFUSED = 8;
    static constexpr uint32_t LINE_BAUD = 19200;
    static constexpr uint32_t LINE_BITS = 11;
    int Open(const std::string& name_i);
    void Close();
    bool IsOpen() const { return m_iFd >= 0 || m_sim.IsOpen(); }
    int Write(const uint8_t* data_i, std::size_t size_i);
    // Up to max_i bytes, waiting at most timeoutMs_i for the first; -1 when the line is gone.
    int Read(uint8_t* data_o, std::size_t max_i, uint32_t timeoutMs_i);
    // Drops what was received and not yet sent; false when the device refused.
    bool Purge();
    int SetLines(bool dtr_i, bool rts_i);
    // The CTS line; false in ok_o when it cannot be read.
    bool GetCts(bool& ok_o);

private:
    // Gives the device back: exclusive mode off, lock released, closed.
    static void _CloseDevice(int fd_i);

    int m_iFd = -1;
    kmr::platform::SimSerialClient m_sim;
};
