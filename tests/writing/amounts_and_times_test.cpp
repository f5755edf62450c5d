/*
 * Pins how normalizeAmountsAndTimes rewrites Dutch amounts and clock times, using pairs of an
 * input and the exact text expected back. Amounts get a leading euro sign and lose the word; times
 * become zero-padded hours and minutes followed by "uur". Many rows expect their input back
 * unchanged: they guard the limits of the patterns, as the converted rows guard their reach. The
 * last test is about the surrounding text, which can stop a time from being converted.
 */
#include "writing/amounts_and_times.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

using klarinto::normalizeAmountsAndTimes;

TEST(AmountsAndTimes, AllPatternsCompile)
{
    const auto patterns = klarinto::amountAndTimePatterns();
    // The exact count makes an added or dropped pattern show up here, so this number changes
    // together with the list.
    EXPECT_EQ(patterns.size(), 5u);
    // An invalid QRegularExpression matches nothing, so a broken pattern would still pass the rows
    // that expect unchanged text.
    for (const auto &pattern : patterns) EXPECT_TRUE(pattern.isValid()) << pattern.pattern().toStdString();
}

TEST(AmountsAndTimes, WritesEuroAmounts)
{
    // The digits are kept as spoken: "12,5" does not become "12,50". A sign and the word around
    // one number collapse into a single sign. A letter, slash or at sign straight before the
    // number blocks the match, and so do longer words such as "euros".
    expectRows(normalizeAmountsAndTimes,
               {
                   {QStringLiteral("Het kost 12,50 euro."), QStringLiteral("Het kost €12,50.")},
                   {QStringLiteral("€ 1.250,50 euro"), QStringLiteral("€1.250,50")},
                   {QStringLiteral("25 Euro en 3 EURO"), QStringLiteral("€25 en €3")},
                   {QStringLiteral("12,5 euro"), QStringLiteral("€12,5")},
                   {QStringLiteral("€\t7"), QStringLiteral("€7")},
                   {QStringLiteral("A12 euro, /12 euro, @12 euro"), QStringLiteral("A12 euro, /12 euro, @12 euro")},
                   {QStringLiteral("12 euros"), QStringLiteral("12 euros")},
                   {QStringLiteral("12 eurocent"), QStringLiteral("12 eurocent")},
                   {QString(), QString()},
               });
}

TEST(AmountsAndTimes, WritesClockTimes)
{
    // Relative times count from the named hour: "tien voor acht" is 8:00 less 10 minutes, so
    // 07:50, and "half vier" is half an hour before four, so 03:30. Counting back from "een" gives
    // hour 0, hence 00:30 and 00:45. Hour 24 and minute 75 are refused.
    expectRows(
        normalizeAmountsAndTimes,
        {
            {QStringLiteral("om acht uur"), QStringLiteral("om 08:00 uur")},
            {QStringLiteral("Om 14 uur"), QStringLiteral("Om 14:00 uur")},
            {QStringLiteral("om 8.30"), QStringLiteral("om 08:30 uur")},
            {QStringLiteral("om 8:30 uur"), QStringLiteral("om 08:30 uur")},
            {QStringLiteral("Om 14.05"), QStringLiteral("Om 14:05 uur")},
            {QStringLiteral("kwart over drie"), QStringLiteral("03:15 uur")},
            {QStringLiteral("tien voor acht"), QStringLiteral("07:50 uur")},
            {QStringLiteral("half vier uur"), QStringLiteral("03:30 uur")},
            {QStringLiteral("half een"), QStringLiteral("00:30 uur")},
            {QStringLiteral("kwart voor een"), QStringLiteral("00:45 uur")},
            {QStringLiteral("twintig over twaalf"), QStringLiteral("12:20 uur")},
            {QStringLiteral("20 over 12"), QStringLiteral("12:20 uur")},
            {QStringLiteral("om half drie"), QStringLiteral("om 02:30 uur")},
            {QStringLiteral("om acht uur en om kwart over negen"), QStringLiteral("om 08:00 uur en om 09:15 uur")},
            // Not clock times.
            {QStringLiteral("om 24.00 en om 8.75"), QStringLiteral("om 24.00 en om 8.75")},
            {QStringLiteral("halfvier"), QStringLiteral("halfvier")},
            {QStringLiteral("kom 8 uur"), QStringLiteral("kom 8 uur")},
            {QStringLiteral("om \u0668.30"), QStringLiteral("om \u0668.30")},
            // "een uur of drie" is an estimate, not one o'clock.
            {QStringLiteral("We komen om een uur of drie."), QStringLiteral("We komen om een uur of drie.")},
            {QStringLiteral("om een uur of 4"), QStringLiteral("om een uur of 4")},
            {QStringLiteral("om een uur of zo"), QStringLiteral("om 01:00 uur of zo")},
            {QStringLiteral("om twee uur of drie"), QStringLiteral("om 02:00 uur of drie")},
        });
}

// "08:00" next to "'s avonds" would contradict the evening that was meant, so such a time stays in
// words.
TEST(AmountsAndTimes, KeepsClockTimesNearAPartOfTheDay)
{
    // A part of the day also counts inside a longer word ("middagpauze"), and a newline alone does
    // not end a sentence. In the first long row 56 characters precede "om", so the window of 48
    // starts after "avond"; in the second, "avond" starts at the 36th character after the match,
    // past the 30.
    expectRows(normalizeAmountsAndTimes,
               {
                   {QStringLiteral("om acht uur 's avonds"), QStringLiteral("om acht uur 's avonds")},
                   {QStringLiteral("vanavond om acht uur"), QStringLiteral("vanavond om acht uur")},
                   {QStringLiteral("in de middagpauze om half een"), QStringLiteral("in de middagpauze om half een")},
                   {QStringLiteral("Vanavond eten we. Om acht uur begint de film."),
                    QStringLiteral("Vanavond eten we. Om 08:00 uur begint de film.")},
                   // A match right before a sentence end takes its after-context from the next sentence.
                   {QStringLiteral("Om acht uur. 's Nachts"), QStringLiteral("Om acht uur. 's Nachts")},
                   {QStringLiteral("De nachtdienst begint.\nHij komt om acht uur"),
                    QStringLiteral("De nachtdienst begint.\nHij komt om 08:00 uur")},
                   {QStringLiteral("De nachtdienst begint\nom acht uur"),
                    QStringLiteral("De nachtdienst begint\nom acht uur")},
                   // Only the last 48 characters before and the first 30 after count.
                   {QStringLiteral("avond en dan nog een heel lang verhaal over iets anders om acht uur"),
                    QStringLiteral("avond en dan nog een heel lang verhaal over iets anders om 08:00 uur")},
                   {QStringLiteral("om acht uur en dan nog een heel lang verhaal, avond"),
                    QStringLiteral("om 08:00 uur en dan nog een heel lang verhaal, avond")},
                   // Sentence breaks right next to the match are skipped, however many there are.
                   {QStringLiteral("'s avonds.!\n?om acht uur"), QStringLiteral("'s avonds.!\n?om acht uur")},
                   {QStringLiteral("om acht uur...\n Nachtdienst"), QStringLiteral("om acht uur...\n Nachtdienst")},
               });
}
