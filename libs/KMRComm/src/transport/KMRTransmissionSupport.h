// Steps that the first- and second-generation transmission bases share.
#pragma once

#include <KMRBase/KMRWin32Exception.h>
#include <KMRComm/KMRCommException.h>

#include <memory>
#include <mutex>
#include <string>

namespace KMRTransmissionSupport
{

// Runs a transmission's connection set-up; a system error becomes the communication
// exception that callers of Initialize expect, with the system's reason in its details.
template <class Establish> void EstablishOrThrow(Establish&& establish_i)
{
    try
    {
        establish_i();
    }
    catch (const KMRWin32Exception& e)
    {
        const std::string details =
            std::string("Unable to establish connection due to the following reason: ") + e.GetDetails();
        KMR_COMM_THROW(KMR_COMM_EXC_SERIAL, "KMRTransmission::Initialize", details.c_str());
    }
}

// Stops a delivery thread held under lock_i and only then takes it away, because the
// reading side may still queue telegrams on it until the moment it has ended. Telegrams
// still queued are released with the thread, not delivered.
template <class Thread> void StopDeliveryThread(std::mutex& lock_i, std::unique_ptr<Thread>& thread_io)
{
    Thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_i);
        thread = thread_io.get();
    }
    if (thread == nullptr)
        return;
    thread->Stop();
    std::unique_ptr<Thread> ended;
    {
        std::lock_guard<std::mutex> guard(lock_i);
        ended = std::move(thread_io);
    }
}

} // namespace KMRTransmissionSupport
