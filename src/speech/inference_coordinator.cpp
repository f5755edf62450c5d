#include "speech/inference_coordinator.h"

#include <algorithm>

namespace klarinto {

using speech::OperationCancelled;

std::shared_ptr<WhisperInferenceCoordinator> WhisperInferenceCoordinator::create()
{
    return std::shared_ptr<WhisperInferenceCoordinator>(new WhisperInferenceCoordinator);
}

WhisperInferenceCoordinator::WhisperInferenceCoordinator() : m_home(speech::threadContext()) {}

QCoro::Task<void> WhisperInferenceCoordinator::acquire(speech::CancelToken token)
{
    if (token.isCancelled())
        throw OperationCancelled();
    if (!m_isOccupied) {
        m_isOccupied = true;
        co_return;
    }
    const QUuid id = QUuid::createUuid();
    auto waiter = std::make_shared<Waiter>();
    m_waiters.emplace(id, waiter);
    m_waiterOrder.push_back(id);
    // The handler may run on any thread: it only schedules the removal here. Registered after
    // the waiter, so a cancellation that came in meanwhile removes it at once.
    std::weak_ptr<WhisperInferenceCoordinator> weak = weak_from_this();
    QObject *home = m_home;
    auto registration = token.onCancel([weak, home, id] {
        speech::postTo(home, [weak, id] {
            if (auto self = weak.lock())
                self->cancelWaiter(id);
        });
    });
    co_await *waiter->resumed;
    if (waiter->cancelled)
        throw OperationCancelled();
}

void WhisperInferenceCoordinator::cancelWaiter(const QUuid &id)
{
    auto found = m_waiters.find(id);
    if (found == m_waiters.end())
        return;
    auto waiter = found->second;
    m_waiters.erase(found);
    m_waiterOrder.erase(std::remove(m_waiterOrder.begin(), m_waiterOrder.end(), id), m_waiterOrder.end());
    waiter->cancelled = true;
    waiter->resumed->signal();
}

void WhisperInferenceCoordinator::release()
{
    while (!m_waiterOrder.empty()) {
        const QUuid id = m_waiterOrder.front();
        m_waiterOrder.pop_front();
        auto found = m_waiters.find(id);
        if (found == m_waiters.end())
            continue;
        auto waiter = found->second;
        m_waiters.erase(found);
        waiter->resumed->signal(); // the model passes straight to it: still occupied
        return;
    }
    m_isOccupied = false;
}

} // namespace klarinto
