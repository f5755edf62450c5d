#pragma once
// The foundation tests' names for the shared task waits.
#include "support/task_wait.h"

namespace klarinto::test {
template <typename T>
using Outcome = TaskOutcome<T>;
} // namespace klarinto::test
