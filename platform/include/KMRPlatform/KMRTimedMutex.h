// KMRTimedMutex: a recursive mutex with bounded waits, built on a mutex and a condition variable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kmr::platform
{
// Meets the TimedLockable requirements, so std::unique_lock(m, duration) works. Built from
// std::mutex and std::condition_variable rather than std::recursive_timed_mutex, whose
// timed wait goes through pthread_mutex_clocklock, which the thread sanitizer of the
// toolchain does not follow (it then reports every unlock as one of an unlocked mutex).
// Thread safety: all operations may be called from any thread.
class TimedMutex
{
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mtx);
        m_cv.wait(guard, [this] { return _Free(); });
        _Take();
    }
    bool try_lock()
    {
        std::lock_guard<std::mutex> guard(m_mtx);
        if (!_Free())
        {
            return false;
        }
        _Take();
        return true;
    }
    template <typename Rep, typename Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& wait_i)
    {
        std::unique_lock<std::mutex> guard(m_mtx);
        if (!m_cv.wait_for(guard, wait_i, [this] { return _Free(); }))
        {
            return false;
        }
        _Take();
        return true;
    }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& until_i)
    {
        return try_lock_for(until_i - Clock::now());
    }
    void unlock()
    {
        {
            std::lock_guard<std::mutex> guard(m_mtx);
            if (--m_count > 0)
            {
                return;
            }
            m_owner = std::thread::id();
        }
        m_cv.notify_one();
    }

private:
    bool _Free() const { return m_count == 0 || m_owner == std::this_thread::get_id(); }
    void _Take()
    {
        m_owner = std::this_thread::get_id();
        ++m_count;
    }

    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::thread::id m_owner;
    unsigned m_count = 0;
};
} // namespace kmr::platform
