#pragma once
// Waiting on a task from a test. QCoro::waitFor never returns when the awaited task throws, so a
// faulty service would hang the test until CI's time limit instead of failing it. Every wait here
// catches the exception inside a coroutine and hands it to the test.
//
//   waitOn(task)             blocks on a nested event loop; an exception is rethrown, so GoogleTest
//                            fails the test with it (or EXPECT_THROW sees it)
//   record(task, &outcome)   starts the task and leaves value or exception in `outcome`, for tests
//                            that drive time and the event loop from the outside
//   storeOrFail(task, &opt)  the same for an optional; an exception fails the running test

#include "support/task_wait.h"
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QThread>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace klarinto::test {

template <typename T>
struct TaskOutcome {
    std::optional<T> value;
    std::exception_ptr error;
    QThread *resumedOn = nullptr;
    bool done() const { return value.has_value() || error; }
    // The value, or the task's exception rethrown.
    T &get()
    {
        if (error) std::rethrow_exception(error);
        return *value;
    }
};

template <>
struct TaskOutcome<void> {
    bool finished = false;
    std::exception_ptr error;
    QThread *resumedOn = nullptr;
    bool done() const { return finished || error; }
    void get()
    {
        if (error) std::rethrow_exception(error);
    }
};

namespace detail {

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, TaskOutcome<T> *out, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->finished = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->resumedOn = QThread::currentThread();
    if (loop) loop->quit();
}

inline std::string describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

} // namespace detail

template <typename T>
QCoro::Task<> record(QCoro::Task<T> task, TaskOutcome<T> *out)
{
    return detail::settle(std::move(task), out, nullptr);
}

template <typename T>
T waitOn(QCoro::Task<T> &&task)
{
    TaskOutcome<T> out;
    QEventLoop loop;
    auto runner = detail::settle(std::move(task), &out, &loop);
    if (!out.done()) loop.exec();
    if constexpr (std::is_void_v<T>)
        out.get();
    else
        return std::move(out.get());
}

template <typename T>
T waitOn(QCoro::Task<T> &task)
{
    return klarinto::test::waitOn<T>(std::move(task));
}

template <typename T>
QCoro::Task<> storeOrFail(QCoro::Task<T> task, std::optional<T> *out)
{
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        ADD_FAILURE() << "the awaited task threw: " << detail::describe(std::current_exception());
    }
}

} // namespace klarinto::test
