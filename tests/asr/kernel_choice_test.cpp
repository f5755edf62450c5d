// Which kernel set the engine computes on: the fastest accurate one, measured once per CPU model.
#include "asr/kernel_choice.h"
#include "asr/kernels.h"
#include "asr_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

using namespace klarinto::asr;

namespace {

// Times from a table, counting the runs.
struct Timings {
    std::map<std::string, double> seconds;
    int runs = 0;
    std::function<double(const std::string &)> timer()
    {
        return [this](const std::string &name) {
            ++runs;
            return seconds.at(name);
        };
    }
};

std::vector<std::string> namesOf(const std::map<std::string, double> &seconds)
{
    std::vector<std::string> names;
    for (const auto &entry : seconds) names.push_back(entry.first);
    return names;
}

TEST(KernelChoice, TheFastestAccurateSetWinsAndReducedPrecisionOnlyWhenClearlyFaster)
{
    const struct {
        std::map<std::string, double> seconds;
        std::string chosen;
    } cases[] = {
        {{{"avx2", 10}, {"avx512", 5}}, "avx512"},
        {{{"avx2", 3}, {"avx512", 5}}, "avx2"},     // never a slower one, wider or not
        {{{"avx512", 5}, {"bf16", 4}}, "bf16"},     // on a CPU where bfloat16 pays
        {{{"avx512", 5}, {"bf16", 6}}, "avx512"},   // and where it does not
        {{{"avx512", 5}, {"bf16", 4.9}}, "avx512"}, // 2% is noise: float32 is the more exact
        {{{"avx2", 8}, {"avx512", 5}, {"bf16", 7}}, "avx512"},
    };
    for (const auto &c : cases) {
        Timings timings{c.seconds};
        const auto choice = chooseKernels({}, "cpu", namesOf(c.seconds), timings.timer(), nullptr);
        EXPECT_EQ(choice.name, c.chosen) << choice.reason;
        EXPECT_NE(choice.reason.find("measured fastest just now"), std::string::npos) << choice.reason;
    }
    // Only sets the accuracy check passed are ever candidates.
    for (const char *name : {"scalar", "avx2", "avx512"}) EXPECT_TRUE(accurateAsDefault(name)) << name;
    EXPECT_FALSE(accurateAsDefault("bf16"));
}

TEST(KernelChoice, IsMeasuredOncePerCpuModelAndKeptInTheCacheFolder)
{
    test::TempDir cache;
    const std::string folder = (cache.path() / "Klarinto").string(); // made when first written
    Timings timings{{{"avx2", 10}, {"avx512", 5}}};
    const auto candidates = namesOf(timings.seconds);

    EXPECT_EQ(chooseKernels(folder, "EPYC", candidates, timings.timer(), nullptr).name, "avx512");
    const int measuring = timings.runs;
    EXPECT_GT(measuring, 2) << "several interleaved rounds";
    EXPECT_EQ(cachedKernelChoice(folder, "EPYC"), "avx512");

    // The next load on this CPU model reads what was measured, whatever it would measure now.
    timings.seconds = {{"avx2", 1}, {"avx512", 5}};
    const auto again = chooseKernels(folder, "EPYC", candidates, timings.timer(), nullptr);
    EXPECT_EQ(again.name, "avx512");
    EXPECT_EQ(timings.runs, measuring);
    EXPECT_NE(again.reason.find("before"), std::string::npos) << again.reason;

    // Another CPU model measures for itself, and both are kept.
    EXPECT_EQ(chooseKernels(folder, "Xeon", candidates, timings.timer(), nullptr).name, "avx2");
    EXPECT_EQ(cachedKernelChoice(folder, "EPYC"), "avx512");
    EXPECT_EQ(cachedKernelChoice(folder, "Xeon"), "avx2");

    // A cached set that is no longer a candidate (or an unreadable file) is measured again.
    EXPECT_EQ(chooseKernels(folder, "EPYC", {"avx2"}, timings.timer(), nullptr).name, "avx2");
    std::ofstream(std::filesystem::path(folder) / "speech-kernels.json") << "{ not json";
    EXPECT_EQ(chooseKernels(folder, "EPYC", candidates, timings.timer(), nullptr).name, "avx2");
    EXPECT_EQ(cachedKernelChoice(folder, "EPYC"), "avx2");
}

TEST(KernelChoice, ACancelledMeasurementEndsAtOnceAndKeepsNoVerdict)
{
    // A quit during the first load's measurement: the measurement under way waits until the
    // cancellation (as a long product on a busy machine ends only after it), then no other runs.
    const std::vector<std::string> candidates{"avx2", "avx512"};
    const int measurements = 3 * int(candidates.size());
    for (const int cancelledIn : {1, measurements / 2, measurements}) {
        SCOPED_TRACE(cancelledIn);
        test::TempDir cache;
        const std::string folder = cache.path().string();
        const CancelToken cancel;
        std::atomic<int> runs{0};
        const auto timer = [&](const std::string &) {
            if (++runs == cancelledIn)
                while (!cancel.isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0.01;
        };
        std::jthread quitting([&] {
            while (runs.load() < cancelledIn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel.cancel();
        });
        try {
            chooseKernels(folder, "EPYC", candidates, timer, nullptr, cancel);
            ADD_FAILURE() << "the measurement ran to its end";
        } catch (const AsrError &error) {
            EXPECT_EQ(error.kind(), AsrErrorKind::cancelled);
        }
        EXPECT_EQ(runs.load(), cancelledIn);
        EXPECT_EQ(cachedKernelChoice(folder, "EPYC"), "") << "the next start measures again";

        // That next start measures afresh and keeps its verdict.
        Timings timings{{{"avx2", 10}, {"avx512", 5}}};
        EXPECT_EQ(chooseKernels(folder, "EPYC", candidates, timings.timer(), nullptr).name, "avx512");
        EXPECT_EQ(timings.runs, measurements);
        EXPECT_EQ(cachedKernelChoice(folder, "EPYC"), "avx512");
    }
}

TEST(KernelChoice, TheEnvironmentForcesASetThisCpuRunsAndNothingIsMeasuredThen)
{
    Timings timings{{{"avx2", 10}, {"avx512", 5}}};
    const auto forced = chooseKernels({}, "cpu", namesOf(timings.seconds), timings.timer(), "scalar");
    EXPECT_EQ(forced.name, "scalar");
    EXPECT_EQ(forced.set, &scalarKernels());
    EXPECT_EQ(timings.runs, 0);
    EXPECT_NE(forced.reason.find("KLARINTO_ASR_KERNELS=scalar"), std::string::npos) << forced.reason;

    // A name the CPU does not run is said in the reason and the choice is made as usual.
    const auto unknown = chooseKernels({}, "cpu", namesOf(timings.seconds), timings.timer(), "avx1024");
    EXPECT_EQ(unknown.name, "avx512");
    EXPECT_NE(unknown.reason.find("avx1024 is not a set this CPU runs"), std::string::npos) << unknown.reason;

    // One candidate: nothing to measure.
    timings.runs = 0;
    EXPECT_EQ(chooseKernels({}, "cpu", {"avx2"}, timings.timer(), nullptr).name, "avx2");
    EXPECT_EQ(timings.runs, 0);
}

} // namespace
