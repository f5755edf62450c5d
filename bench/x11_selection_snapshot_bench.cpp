// The snapshot of an X11 clipboard whose owner lists a great many formats. Any X client can own
// the clipboard, and a paste waits for the snapshot: however many formats are listed, the read
// must end within its deadline. The reference is an owner with a few formats, read in the same run.
// Needs an X server (run it inside scripts/desktop-session.sh).
#include "platform/x11/x11_selection_reader.h"
#include "x11_selection_owner.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <QCoro/QCoroTask>

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 2000ms;

double readMilliseconds(X11SelectionReader &reader)
{
    QElapsedTimer timer;
    timer.start();
    const auto read = QCoro::waitFor(reader.read(deadline));
    benchmark::DoNotOptimize(read);
    return double(timer.nsecsElapsed()) / 1e6;
}

// An owner with the three formats of a copy from a word processor: the reference.
double referenceMilliseconds()
{
    static const double reference = [] {
        X11SelectionOwner owner({{{"UTF8_STRING", "tekst"}, {"text/html", "<b>tekst</b>"}, {"text/rtf", "{\\rtf1}"}}});
        X11SelectionReader reader;
        double best = 1e9;
        for (int i = 0; i < 5; ++i) best = std::min(best, readMilliseconds(reader));
        return best;
    }();
    return reference;
}

void BM_SnapshotOfAnOwnerListingManyFormats(benchmark::State &state)
{
    // Measured before this owner claims the clipboard: the reference's owner takes it over.
    const double reference = referenceMilliseconds();
    X11SelectionOwner::Script script;
    script.formats = {{"UTF8_STRING", "tekst"}};
    script.manyMore = int(state.range(0)) - 1;
    X11SelectionOwner owner(script);
    X11SelectionReader reader;
    double slowest = 0;
    for (auto _ : state) {
        const double took = readMilliseconds(reader);
        slowest = std::max(slowest, took);
        state.SetIterationTime(took / 1000);
    }
    state.counters["slowest_ms"] = slowest;
    state.counters["vs_deadline"] = slowest / double(deadline.count());
    state.counters["vs_reference"] = slowest / reference;
}

} // namespace

BENCHMARK(BM_SnapshotOfAnOwnerListingManyFormats)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(160000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
