// FieldmasterTestFixture: loads the fake FDL driver for fieldmaster and installs a FakeDpSlave.
#pragma once

#include "FMMaster.h"
#include "FakeDpSlave.h"

#include <fieldmaster/fieldmaster.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>

class FieldmasterTest : public ::testing::Test
{
protected:
    // dlopen keeps the fake library loaded and yields FakeFdlInstall, which sets the script that
    // every exported FDL function forwards to.
    void SetUp() override
    {
        ::setenv("KMR_FDL_PATH", FAKE_FDL_DIR, 1);
        m_handle = ::dlopen(FAKE_FDL_DIR "/libfakefdl.so", RTLD_NOW);
        ASSERT_NE(nullptr, m_handle) << ::dlerror();
        m_install = reinterpret_cast<FakeFdlInstallFunction>(::dlsym(m_handle, "FakeFdlInstall"));
        ASSERT_NE(nullptr, m_install);
        m_install(&m_slave);
        // Time inside fieldmaster then moves only as far as m_tickMs advances the slave's clock.
        FMMaster::Instance().SetClock([this] { return m_slave.m_nowMs.load(); });
    }

    void TearDown() override
    {
        // The comm thread is stopped and DPExit called before the script is removed and the
        // library unloaded, so no driver call reaches a removed script.
        DPEnableCommThread(0);
        DPExit();
        if (m_install != nullptr)
        {
            m_install(nullptr);
        }
        if (m_handle != nullptr)
        {
            ::dlclose(m_handle);
        }
    }

    void Init() { ASSERT_EQ(FM_OK, DPInit("fakefdl", "")); }

    // A record as a caller fills it: configuration read from the slave.
    static DPSlaveData Record(bool class1_i = false)
    {
        // Value-initialised, so every field not set below is zero.
        DPSlaveData d{};
        d.bClass1Connection = class1_i ? 1 : 0;
        d.bClass1MaxLength = 244;
        d.dwClass1Timeout = 200;
        d.bStationStatus = 0x88;
        d.bWatchdog1 = 0x10;
        d.bWatchdog2 = 0x10;
        d.bMinTsdr = 0x37;
        return d;
    }

    // Counts frames to a destination SAP.
    int Count(int32_t dsap_i, const std::string& kind_i = "srd")
    {
        int count = 0;
        for (const auto& f : m_slave.Frames())
        {
            // Counts over the snapshot copy that Frames returns.
            count += f.kind == kind_i && f.dsap == dsap_i ? 1 : 0;
        }
        return count;
    }

    FakeDpSlave m_slave;
    void* m_handle = nullptr;
    FakeFdlInstallFunction m_install = nullptr;
};
