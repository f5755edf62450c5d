// From the start of a desktop key binding's command to the running program receiving the press:
// `klarinto --dictation-pressed` is started as a desktop starts it, and the time runs until the
// program's listener (the one the running program has, here in this process) hands the press on.
// The reference is the start and end of /bin/true in the same run: what any command costs the
// machine. Target: the press arrives within 50 ms on an idle machine.

#include "app/single_instance.h"
#include "foundation/clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace klarinto;

namespace {

using Clock = std::chrono::steady_clock;

// Starts `arguments` with `environment` (NAME=value lines), without a shell.
pid_t start(const std::vector<std::string> &arguments, const std::vector<std::string> &environment)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &line : environment) envp.push_back(const_cast<char *>(line.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv.front(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

int finish(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_PressReachesTheRunningProgram(benchmark::State &state)
{
    QTemporaryDir runtime;
    // The real clock: each press carries when its command stops waiting, on the machine's clock.
    SystemClock clock;
    SingleInstance running(clock, runtime.filePath(QStringLiteral("klarinto.socket")));
    if (!running.listen()) {
        state.SkipWithError("no socket to listen on");
        return;
    }
    std::optional<Clock::time_point> received;
    QObject::connect(&running, &SingleInstance::shortcutRequested, [&](GlobalHotkeyReport) {
        if (!received) received = Clock::now();
    });

    // What the desktop passes on to its commands, with the runtime folder of this run.
    std::vector<std::string> environment;
    for (char **line = environ; *line; ++line)
        if (std::string(*line).rfind("XDG_RUNTIME_DIR=", 0) != 0) environment.emplace_back(*line);
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
    const std::vector<std::string> press{KLARINTO_PROGRAM, "--dictation-pressed"};
    const std::vector<std::string> reference{"/bin/true"};

    std::vector<double> presses;
    std::vector<double> references;
    for (auto _ : state) {
        const Clock::time_point referenceStart = Clock::now();
        if (finish(start(reference, environment)) != 0) {
            state.SkipWithError("/bin/true failed");
            return;
        }
        references.push_back(milliseconds(Clock::now() - referenceStart));

        received.reset();
        const Clock::time_point pressStart = Clock::now();
        const pid_t launch = start(press, environment);
        while (!received && launch > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int rc = finish(launch);
        if (launch <= 0 || rc != 0) {
            state.SkipWithError("the press did not arrive");
            return;
        }
        const Clock::duration taken = *received - pressStart;
        presses.push_back(milliseconds(taken));
        state.SetIterationTime(std::chrono::duration<double>(taken).count());
    }
    state.counters["press_median_ms"] = median(presses);
    state.counters["press_max_ms"] = presses.empty() ? 0 : *std::max_element(presses.begin(), presses.end());
    state.counters["true_median_ms"] = median(references);
    state.counters["ratio_to_true"] = median(references) > 0 ? median(presses) / median(references) : 0;
}
BENCHMARK(BM_PressReachesTheRunningProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
