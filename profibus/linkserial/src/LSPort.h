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

    // Opens the device (COMn through the platform's names, a path, or sim:<path>) with
    // 19200 baud, 8E1, raw. 0 or an errno value.
    int Open(const std::string& name_i);
    void Close();
    bool IsOpen() const { return m_iFd >= 0 || m_sim.IsOpen(); }
    int Write(const uint8_t* data_i, std::size_t size_i);
    // Up to max_i bytes, waiting at most timeoutMs_i for the first; -1 when the line is gone.
    int Read(uint8_t* data_o, std::size_t max_i, uint32_t timeoutMs_i);
    void Purge();
    int SetLines(bool dtr_i, bool rts_i);
    // The CTS line; false in ok_o when it cannot be read.
    bool GetCts(bool& ok_o);

private:
    int m_iFd = -1;
    kmr::platform::SimSerialClient m_sim;
};
