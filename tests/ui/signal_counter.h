#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>

#include <functional>

namespace klarinto::test {

// Counts the emissions of one signal.
struct SignalCounter {
    template <typename Sender, typename Signal>
    SignalCounter(Sender *sender, Signal signal) : m_connection(QObject::connect(sender, signal, [this] { ++count; }))
    {}
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    int count = 0;

private:
    QMetaObject::Connection m_connection;
};

// Runs the event loop until `done` holds (work finishing on another thread posts its result back);
// false when it still does not hold after five seconds.
inline bool processEventsUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(5000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace klarinto::test
