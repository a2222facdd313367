// Fuzz target: the DP master takes arbitrary bytes as the slave's answers to its frames.
// The input is a list of answers, each a length byte and that many bytes; every frame the
// master writes takes the next one. The master must end every operation within its attempt
// bounds and never read outside what it holds.
#include "ProfiBusInterface.h"

#include <KMRComm/FDLSendTelegram.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
// Time moves only when the master sleeps or waits; no real waiting at all.
class InstantClock : public IKMRProfibusClock
{
public:
    Micros Now() override { return m_now; }
    void Sleep(Micros duration_i) override { m_now += duration_i; }
    void Pause(uint32_t milliseconds_i) override { m_now += std::chrono::milliseconds(milliseconds_i); }
    void WaitUntil(Micros deadline_i, std::condition_variable&, std::unique_lock<std::mutex>&,
                   const std::function<bool()>& done_i) override
    {
        if (!done_i() && m_now < deadline_i)
        {
            m_now = deadline_i;
        }
    }

private:
    Micros m_now{0};
};

class FuzzedLine : public ProfiBusInterface
{
public:
    FuzzedLine(const uint8_t* data_i, std::size_t size_i)
        : ProfiBusInterface(std::make_shared<InstantClock>()), m_pData(data_i), m_uiSize(size_i)
    {
    }
    ~FuzzedLine() override { StopCommunication(); }

    using KMRSerial::Write;
    int32_t Open(const char*, uint32_t, uint32_t, bool) override { return 0; }
    int32_t Setup(ESerialBaudrate, ESerialDataBits, ESerialParity, ESerialStopBits) override { return 0; }
    int32_t StartListener() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t Write(const void*, size_t size_i, uint32_t* written_o, KMRSerialOverlapped*, uint32_t) override
    {
        if (m_uiPos < m_uiSize)
        {
            const std::size_t length = std::min<std::size_t>(m_pData[m_uiPos], m_uiSize - m_uiPos - 1);
            _StoreReceived(m_pData + m_uiPos + 1, length);
            m_uiPos += 1 + length;
        }
        if (written_o != nullptr)
        {
            *written_o = static_cast<uint32_t>(size_i);
        }
        return 0;
    }
    bool Exchange(const FDLSendTelegram& telegram_i, KMRProfibusAnswer* answer_o)
    {
        return _SendTelegram(telegram_i, answer_o);
    }

private:
    const uint8_t* m_pData;
    std::size_t m_uiSize;
    std::size_t m_uiPos = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, std::size_t size_i)
{
    // The answer checks on the raw bytes.
    const KMRProfibusAnswer raw(data_i, static_cast<uint32_t>(size_i));
    uint8_t buffer[240];
    raw.IsSound(3, 0);
    raw.IsRefusal();
    raw.TakeReadData(0, 0, sizeof(buffer), buffer);
    raw.DescribeNegative();

    FuzzedLine master(data_i, size_i);
    if (!master.StartCommunication(1, 187500))
    {
        return 0;
    }
    const FDLSendTelegram diagnosis(3, 0, FDLTelegram::EFDL_SRD_HIGH, 0, 1, 60, 62, nullptr, 0);
    KMRProfibusAnswer answer;
    master.Exchange(diagnosis, &answer);
    if (master.CreateAsynchronousConnection(3))
    {
        const uint8_t request[] = {0xA5, 0x5A, 0x01, 0x00, 0x10, 0x0B, 0x04};
        master.WriteAsynchronousData(3, 0, 0, sizeof(request), request);
    }
    const uint32_t read = master.ReadAsynchronousData(3, 0, 0, sizeof(buffer), buffer);
    if (read > sizeof(buffer))
    {
        __builtin_trap();
    }
    return 0;
}
