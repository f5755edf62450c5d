#include "speech/async_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <vector>

namespace klarinto::speech {

struct CancelToken::Registration::State {
    std::mutex mutex;
    bool cancelled = false;
    std::atomic<bool> flag{false};
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

CancelToken::Registration::Registration(Registration &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id)
{
    other.m_id = 0;
}

CancelToken::Registration &CancelToken::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        Registration dropped(std::move(*this));
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancelToken::Registration::~Registration()
{
    if (m_state && m_id != 0) {
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.erase(m_id);
    }
}

CancelToken::CancelToken() : m_state(std::make_shared<Registration::State>()) {}

void CancelToken::cancel() const
{
    std::map<quint64, std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        m_state->flag.store(true);
        callbacks.swap(m_state->callbacks);
    }
    for (auto &[id, callback] : callbacks)
        callback();
}

bool CancelToken::isCancelled() const { return m_state->flag.load(); }

CancelToken::Registration CancelToken::onCancel(std::function<void()> callback) const
{
    Registration registration;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled) {
            registration.m_state = m_state;
            registration.m_id = m_state->nextId++;
            m_state->callbacks.emplace(registration.m_id, std::move(callback));
            return registration;
        }
    }
    callback();
    return registration;
}

Clock::TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

QCoro::Task<bool> SystemClock::sleep(Duration duration, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    auto done = OneShot::create();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done] { done->signal(); });
    timer.start(std::chrono::ceil<std::chrono::milliseconds>(duration));
    auto registration = token.onCancel([done, cancelled] {
        cancelled->store(true);
        done->signal();
    });
    co_await *done;
    co_return !cancelled->load();
}

std::optional<qint64> durationMilliseconds(Clock::TimePoint from, Clock::TimePoint to)
{
    if (to < from)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

QObject *threadContext()
{
    thread_local QObject context;
    return &context;
}

void postTo(QObject *context, std::function<void()> fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<OneShot> OneShot::create() { return std::shared_ptr<OneShot>(new OneShot); }

void OneShot::signal()
{
    std::coroutine_handle<> waiter;
    QObject *home = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_signalled)
            return;
        m_signalled = true;
        waiter = std::exchange(m_waiter, {});
        home = m_home;
    }
    if (waiter)
        postTo(home, [waiter] { waiter.resume(); });
}

bool OneShot::isSignalled() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

bool OneShot::park(std::coroutine_handle<> handle)
{
    std::lock_guard lock(m_mutex);
    if (m_signalled)
        return false;
    m_waiter = handle;
    m_home = threadContext();
    return true;
}

} // namespace klarinto::speech
