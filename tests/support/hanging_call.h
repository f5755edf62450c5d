#pragma once
// A blocking port call that hangs, as a call to a program that never answers does, until the test
// lets it go. The call runs on a service's executor; while it hangs it is no work in flight to the
// virtual clock, so settle() returns and advance() moves time on, and a deadline raced against the
// call falls due as it would on the desktop.
//
//   HangingCall hang;
//   field->afterValueRead = [&](FakeElement &) { hang.once(); };   // on the executor
//   ... h.advance(2s);                                             // the deadline passes
//   hang.release(); h.settle();                                    // the late answer

#include "foundation/detail/hop.h"

#include <condition_variable>
#include <mutex>

namespace klarinto::testing {

class HangingCall
{
public:
    HangingCall() = default;
    HangingCall(const HangingCall &) = delete;
    HangingCall &operator=(const HangingCall &) = delete;
    // A call still hanging would go on with the objects of a test that has ended.
    ~HangingCall() { release(); }

    // Hangs the calling thread until release(); returns at once once released.
    void hang()
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        if (m_released) return;
        // The executor's job that makes this call counts as a hop in flight until it ends: it
        // stops counting while it hangs, and counts again once it goes on.
        detail::hopDone();
        m_hanging = true;
        m_wake.wait(lock, [this] { return m_released; });
    }
    // Hangs the first call only; later ones go through.
    void once()
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_calls > 0) {
                ++m_calls;
                return;
            }
        }
        hang();
    }
    void release()
    {
        {
            std::scoped_lock lock(m_mutex);
            if (m_released) return;
            m_released = true;
            // Counted again before the caller's next settle() can look, not once the call's
            // thread has woken.
            if (m_hanging) detail::hopPosted();
            m_hanging = false;
        }
        m_wake.notify_all();
    }
    bool isHanging() const
    {
        std::scoped_lock lock(m_mutex);
        return m_hanging;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_calls = 0;
    bool m_released = false;
    bool m_hanging = false;
};

} // namespace klarinto::testing
