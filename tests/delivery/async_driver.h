#pragma once

// Runs a coroutine to its end on the virtual clock, moving time in small steps.

#include "foundation/clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace klarinto::testing {

template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await std::move(task);
}

// `eachStep` runs after every step, with the virtual time elapsed since the start.
template <typename T>
std::optional<T> driveToEnd(VirtualClock &clock, QCoro::Task<T> task,
                            const std::function<void(Duration)> &eachStep = {},
                            Duration step = std::chrono::milliseconds(10), Duration limit = std::chrono::seconds(30))
{
    std::optional<T> out;
    auto runner = storeResult(std::move(task), &out);
    const TimePoint start = clock.now();
    VirtualClock::settle();
    while (!out && clock.now() - start < limit) {
        clock.advance(step);
        if (eachStep) eachStep(clock.now() - start);
        VirtualClock::settle();
    }
    return out;
}

} // namespace klarinto::testing
