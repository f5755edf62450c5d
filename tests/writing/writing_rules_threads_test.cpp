/*
 * Runs the writing rules on several threads at once and checks that the results agree and that one
 * sentence comes out as expected.
 */
#include "writing/amounts_and_times.h"
#include "writing/built_in_jargon_correction_policy.h"
#include "writing/dutch_transcript_formatter.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

using klarinto::BuiltInJargonCorrectionPolicy;
using klarinto::DutchTranscriptFormatter;

namespace {

// Chains the rules in a fixed order, each step taking the text the last one left, so a difference
// in any step can show in the compared result.
QString allRules(const QString &text)
{
    QString s = DutchTranscriptFormatter::normalizeEllipses(text);
    s = DutchTranscriptFormatter::format(s);
    s = BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), s);
    s = BuiltInJargonCorrectionPolicy::applyContextualRules(s);
    return klarinto::normalizeAmountsAndTimes(s);
}

} // namespace

// The compiled tables and the per-thread segmenters are shared by every caller; rules started
// at the same time on many threads, including the very first use, must agree with one another.
TEST(WritingRulesThreads, ConcurrentCallersGetTheSameResults)
{
    const QStringList inputs = {
        QStringLiteral("Eh, we gaan dinsdag, oh nee, we gaan woensdag om half drie... Dat kost 12,50 euro."),
        QStringLiteral("In de pull request staat een div; mail jan apenstaartje voorbeeld punt nl over Café Één."),
        QStringLiteral("ik wil eh ik wil graag koffie om acht uur \U0001F600 met de sexy en cloud design"),
    };
    std::vector<std::future<QStringList>> runs;
    for (int t = 0; t < 6; ++t) {
        // The async policy forces a thread of its own; a deferred run would start only in get(),
        // after the main thread is done.
        runs.push_back(std::async(std::launch::async, [&inputs] {
            QStringList out;
            for (int round = 0; round < 30; ++round)
                for (const QString &input : inputs) out.append(allRules(input));
            return out;
        }));
    }
    // Worked out while the other threads may still be running, not before they start, so that the
    // first use is contested as well.
    QStringList expected;
    for (int round = 0; round < 30; ++round)
        for (const QString &input : inputs) expected.append(allRules(input));
    for (auto &run : runs) EXPECT_EQ(run.get(), expected);
    // Agreement alone would also hold if all threads were wrong in the same way.
    EXPECT_EQ(expected[0], QStringLiteral("We gaan woensdag om 02:30 uur. Dat kost €12,50."));
}
