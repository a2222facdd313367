// FakeDpSlave: a DP-V1 slave model behind the fake FDL driver, with a fake clock and a frame log.
#pragma once

#include "FakeFdl.h"

#include <fieldmaster/fdldriver.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One slave (six output, eight input bytes) that answers the DP services and a DP-V1 class-2
// server with its service SAP 48. Every frame function advances the fake clock by
// m_tickMs. m_override may answer a frame instead of the model (return a result).
class FakeDpSlave : public FakeFdlScript
{
public:
    // One logged driver call; kind names the function that made it, and only "srd" frames are
    // answered by the model.
    struct Frame
    {
        std::string kind; // "srd", "sdn", "status"
        int32_t ssap = 0;
        int32_t address = 0;
        int32_t dsap = 0;
        std::vector<uint8_t> data;
        // The count handed to Srd (-1 when it came through SendSrd); "sdn" and "status" frames
        // always log -1.
        int32_t retries = -1;
    };
    using Override = std::function<std::optional<int32_t>(const Frame&, std::vector<uint8_t>&)>;

    // Model state (change under Lock() while the driver thread runs).
    uint8_t m_address = 5;
    uint16_t m_ident = 0x1811;
    // Set_Cfg (SAP 62) must equal this byte for byte to set m_configured; SAP 59 returns it as the
    // reply.
    std::vector<uint8_t> m_cfg{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    std::vector<uint8_t> m_inputs{1, 2, 3, 4, 5, 6, 7, 8};
    // Empty until the first accepted data exchange stores that frame's data; SAP 57 returns it.
    std::vector<uint8_t> m_outputs;
    bool m_parameterised = false;
    bool m_configured = false;
    // Stays 0xFF until a valid Set_Prm sets 2, and a Set_Prm reset puts 0xFF back; diagnosis byte
    // 3 reports it.
    uint8_t m_master = 0xFF;
    int m_notReady = 0;         // diagnoses that still report "not ready" (-1: for ever)
    int m_foreignMaster = 0;    // diagnoses that still report master 9 once configured
    bool m_askPrm = false;      // status 2 bit 0 stays set
    bool m_cfgFault = false;    // status 1 bit 2
    bool m_silent = false;      // no reply at all
    uint16_t m_rmTimeout = 100; // send time-out the resource manager demands
    // The response the class-2 SAP 48 hands out on its next empty poll. Initiate (SAP 49) and each
    // class-2 request fill it, replacing any response not yet fetched, and it is cleared once
    // fetched.
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_stored; // what the last class-2 write carried
    // Consulted on every Srd after logging and the clock step. Returning std::nullopt lets the
    // model answer as usual, and the address check still applies.
    Override m_override;

    // Open, SAP and converter answers.
    int32_t m_openResult = 0;
    int32_t m_activateResult = 0;
    int32_t m_type = 1;
    int32_t m_paramConverter = 1;
    int m_opens = 0;

    // The fake clock in milliseconds, atomic so the fixture's clock lambda can read it without
    // m_mtx. It starts at 1000 and only Srd moves it.
    std::atomic<uint64_t> m_nowMs{1000};
    // With 0 the clock stands still. With 50, ten Srd calls move m_nowMs from 1000 to 1500.
    uint64_t m_tickMs = 0;

    // Holds the same mutex as the frame functions, so a test can change model fields without
    // racing the driver thread; the driver blocks until the lock is released.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(m_mtx); }
    // Returns a copy so the caller can iterate without holding the lock.
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_frames;
    }
    void ClearFrames()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_frames.clear();
    }
    // Waits (bounded by 20 s, a safety net only) until a frame satisfies the predicate.
    bool WaitForFrame(const std::function<bool(const Frame&)>& predicate_i)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        // The predicate is checked against the whole log on each notify from _Log, so frames
        // logged before the call also match; call ClearFrames first if only new frames count. The
        // result is false only when 20 s pass without a match.
        return m_cv.wait_for(lock, std::chrono::seconds(20),
                             [&]
                             {
                                 for (const Frame& f : m_frames)
                                 {
                                     if (predicate_i(f))
                                     {
                                         return true;
                                     }
                                 }
                                 return false;
                             });
    }

    int32_t Open(const char*) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_opens;
        return m_openResult;
    }
    int32_t ActivateSap(int32_t) override { return m_activateResult; }
    int32_t Type() override { return m_type; }
    int32_t ParamConverter() override { return m_paramConverter; }
    int32_t Lsa(int32_t) override { return 2; }
    // Status requests and SDN frames are only logged. They never move the clock or change the
    // model.
    int32_t StatusRequest(int32_t address_i) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        _Log(Frame{"status", 0, address_i, 0, {}, -1});
        return FDL_NR;
    }
    int32_t Sdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const std::vector<uint8_t>& data_i) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        _Log(Frame{"sdn", ssap_i, address_i, dsap_i, data_i, -1});
        return 0;
    }
    int32_t Srd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const std::vector<uint8_t>& data_i,
                std::vector<uint8_t>& reply_o, int32_t retries_i) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        Frame frame{"srd", ssap_i, address_i, dsap_i, data_i, retries_i};
        _Log(frame);
        // The clock steps before the override and the address check, so unanswered frames also
        // cost m_tickMs.
        m_nowMs += m_tickMs;
        if (m_override)
        {
            if (auto result = m_override(frame, reply_o))
            {
                return *result;
            }
        }
        // After SAP 55 changes m_address, frames sent to the old address get FDL_NO_REPLY.
        if (m_silent || address_i != m_address)
        {
            return FDL_NO_REPLY;
        }
        return _Answer(frame, reply_o);
    }

private:
    // The caller must hold m_mtx; notify_all wakes WaitForFrame so it re-checks the log.
    void _Log(const Frame& frame_i)
    {
        m_frames.push_back(frame_i);
        m_cv.notify_all();
    }

    // Dispatches on the destination SAP with m_mtx held. Answers carrying data give FDL_DL,
    // accepted requests without data give FDL_NR, and refused ones give FDL_RS.
    int32_t _Answer(const Frame& f, std::vector<uint8_t>& reply_o)
    {
        const std::vector<uint8_t>& d = f.data;
        switch (f.dsap)
        {
        case 60: // diagnosis
        {
            // Example: with no cfg fault, m_notReady 1 and no parameters yet, status1 is 0x02 and
            // status2 is 0x05. The next diagnosis then gives status1 0x00.
            uint8_t status1 = m_cfgFault ? 0x04 : 0x00;
            if (m_notReady != 0)
            {
                status1 |= 0x02;
                if (m_notReady > 0)
                {
                    --m_notReady;
                }
            }
            // Bit 2 is always set, and bit 0 is set while unparameterised or while m_askPrm holds.
            const uint8_t status2 = 0x04 | (!m_parameterised || m_askPrm ? 0x01 : 0x00);
            uint8_t master = m_master;
            // Counted down only once configured, one diagnosis at a time.
            if (m_configured && m_foreignMaster > 0)
            {
                --m_foreignMaster;
                master = 9;
            }
            reply_o = {
                status1, status2, 0x00, master, static_cast<uint8_t>(m_ident >> 8), static_cast<uint8_t>(m_ident),
                0xAA};
            return FDL_DL;
        }
        case 61: // Set_Prm
            // Bit 6 of the first byte resets the slave and answers FDL_NR without checking the
            // ident. d.at throws std::out_of_range on empty data.
            if ((d.at(0) & 0x40) != 0)
            {
                m_parameterised = false;
                m_configured = false;
                m_master = 0xFF;
                return FDL_NR;
            }
            // Bytes 4 and 5 are read big-endian: with the default m_ident, 0x18 then 0x11 matches.
            if (d.size() < 7 || (d[4] << 8 | d[5]) != m_ident)
            {
                return FDL_RS;
            }
            // Leaves m_configured as it was.
            m_parameterised = true;
            m_master = 2;
            return FDL_NR;
        case 57:
            reply_o = m_outputs;
            return FDL_DL;
        // A mismatch clears m_configured but still answers FDL_NR.
        case 62:
            if (!m_parameterised)
            {
                return FDL_RS;
            }
            m_configured = d == m_cfg;
            return FDL_NR;
        case 59:
            reply_o = m_cfg;
            return FDL_DL;
        case 55:
            m_address = d.at(0);
            return FDL_NR;
        case 49: // DP-V1 resource manager: initiate
            // The reply carries 48 as the service SAP and m_rmTimeout big-endian, so 100 gives
            // 0x00, 0x64. The queued confirmation is eight fixed bytes followed by the request
            // bytes from offset 12 on.
            if (d.size() < 16 || d[0] != 0x57)
            {
                return FDL_RS;
            }
            reply_o = {0x56, 48, static_cast<uint8_t>(m_rmTimeout >> 8), static_cast<uint8_t>(m_rmTimeout)};
            m_pending = {0x57, 240, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
            m_pending.insert(m_pending.end(), d.begin() + 12, d.end());
            return FDL_DL;
        case 48: // class-2 service SAP
            // An empty frame is a poll. It returns the pending response once, or FDL_NR without
            // data when nothing is pending.
            if (d.empty())
            {
                if (m_pending.empty())
                {
                    return FDL_NR;
                }
                reply_o = m_pending;
                m_pending.clear();
                return FDL_DL;
            }
            switch (d[0])
            {
            case 0x5F:
                // Stores the bytes from offset 4 on; the response echoes the first four request
                // bytes.
                m_stored.assign(d.begin() + 4, d.end());
                m_pending = {0x5F, d[1], d[2], d[3]};
                break;
            case 0x5E:
                // Example: after a write of 3 data bytes, a read's response is 0x5E, d[1], d[2],
                // 3, followed by those 3 bytes.
                m_pending = {0x5E, d[1], d[2], static_cast<uint8_t>(m_stored.size())};
                m_pending.insert(m_pending.end(), m_stored.begin(), m_stored.end());
                break;
            case 0x48:
                m_pending = {0x48};
                break;
            // Drops any queued response, so the next poll gets FDL_NR.
            case 0x58:
                m_pending.clear();
                break;
            default:
                // The first byte is the request code with bit 7 set, followed by three fixed
                // bytes.
                m_pending = {static_cast<uint8_t>(d[0] | 0x80), 0x80, 0xA0, 0x00};
                break;
            }
            return FDL_NR;
        case FDL_NO_SAP: // data exchange
            // Needs both a valid Set_Prm and a matching Set_Cfg first.
            if (!m_parameterised || !m_configured)
            {
                return FDL_RS;
            }
            m_outputs = d;
            reply_o = m_inputs;
            return FDL_DL;
        default:
            return FDL_RS;
        }
    }

    // Guards every model field and m_frames; m_cv is notified for each logged frame.
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<Frame> m_frames;
};
