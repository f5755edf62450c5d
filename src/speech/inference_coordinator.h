#pragma once

#include "speech/async_support.h"

#include <QUuid>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace klarinto {

// Lends the speech model to one inference at a time, in arrival order, across all sessions.
// Sessions call it from their own executors: every state change happens under one lock, the
// occupancy test and a waiter's registration in the same step. A waiter is resumed on its own
// thread, never while the lock is held. A waiter whose token is cancelled leaves the queue with
// OperationCancelled and never receives the model.
class WhisperInferenceCoordinator : public std::enable_shared_from_this<WhisperInferenceCoordinator>
{
public:
    static std::shared_ptr<WhisperInferenceCoordinator> create();

    // Returns once the caller holds the model; throws speech::OperationCancelled.
    QCoro::Task<void> acquire(CancelToken token = {});
    void cancelWaiter(const QUuid &id);
    void release();

    bool isOccupied() const;
    qsizetype waiterCount() const;

private:
    WhisperInferenceCoordinator();

    struct Waiter {
        std::shared_ptr<speech::OneShot> resumed = speech::OneShot::create();
        bool cancelled = false;
    };

    mutable std::mutex m_mutex;
    bool m_isOccupied = false;
    std::map<QUuid, std::shared_ptr<Waiter>> m_waiters;
    std::deque<QUuid> m_waiterOrder;
};

} // namespace klarinto
