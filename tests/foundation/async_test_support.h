#pragma once
// Starts a coroutine and records what it produced and on which thread it resumed, so a test can
// drive time and the event loop from the outside and then look.

#include <QCoro/QCoroTask>
#include <QThread>

#include <exception>
#include <optional>

namespace klarinto::test {

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    QThread *resumedOn = nullptr;
    bool done() const { return value.has_value() || error; }
};

template <typename T>
QCoro::Task<> record(QCoro::Task<T> task, Outcome<T> *out)
{
    try {
        out->value = co_await std::move(task);
    } catch (...) {
        out->error = std::current_exception();
    }
    out->resumedOn = QThread::currentThread();
}

} // namespace klarinto::test
