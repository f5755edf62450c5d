// The pure helpers of one dictation: what the user reads about a rewrite and an insertion, and
// when a dictated text is separated from the text before the caret.

#include "dictation/dictation_values.h"
#include "support/in_memory_settings_store.h"
#include "support/row_test_name.h"

#include <gtest/gtest.h>

namespace klarinto {
namespace {

using K = SmartPolishOutcome::Kind;

// Every outcome of a rewrite under both styles that ask for one; "" where nothing is said.
TEST(SmartPolishMessages, SayWhatBecameOfTheRewriteInTheStylesOwnWords)
{
    struct Row {
        K kind;
        bool proposalShown;
        const char *polished;
        const char *readyToWrite;
    };
    // A proposal has a text only when it was shown; the same kind with proposalShown false says
    // nothing, as does unchanged. The flag is false in the rows of the other kinds, so its effect
    // is pinned down for proposals alone.
    const Row rows[] = {
        {K::automaticallySafe, false, "De veilig verzorgde versie is automatisch gebruikt.",
         "De tekst is lokaal schrijfklaar gemaakt en automatisch ingevoegd."},
        {K::proposal, true, "Dit voorstel vraagt je controle. De veilige versie is ingevoegd.",
         "Dit schrijfklaar voorstel vraagt je controle. De veilige versie is ingevoegd."},
        {K::proposal, false, "", ""},
        {K::unchanged, false, "", ""},
        {K::unavailable, false, "De veilige lokale versie is gebruikt.",
         "Schrijfklaar is niet beschikbaar; de veilige lokale versie is gebruikt."},
        {K::timedOut, false, "De veilige versie is direct gebruikt omdat extra verzorging langer duurde.",
         "De veilige versie is direct gebruikt omdat Schrijfklaar langer duurde."},
        {K::rejected, false, "Een onveilig AI-resultaat is afgewezen. De veilige versie is ingevoegd.",
         "Een onveilig schrijfklaar resultaat is afgewezen. De veilige versie is ingevoegd."},
    };
    for (const Row &row : rows) {
        // The trace prints the kind as its number, so the two proposal rows carry the same one;
        // the compared text tells them apart.
        SCOPED_TRACE(int(row.kind));
        // The second argument picks the style: false for the polished column here, true for
        // readyToWrite below. value_or turns "no message" into an empty string, which Qt compares
        // equal to "", so these rows accept an absent message and an empty one alike.
        EXPECT_EQ(smartPolishOutcomeMessage(row.kind, false, row.proposalShown).value_or(QString()),
                  QString::fromUtf8(row.polished));
        EXPECT_EQ(smartPolishOutcomeMessage(row.kind, true, row.proposalShown).value_or(QString()),
                  QString::fromUtf8(row.readyToWrite));
    }
}

TEST(InsertionMessages, NameTheStyleAndTheRoute)
{
    struct Row {
        // Empty means the setting is never written, which is a different case from a stored value
        // that names no style. Both end in the polished wording.
        std::optional<QString> storedStyle;
        bool viaPasteRoute;
        const char *message;
    };
    const Row rows[] = {
        {QStringLiteral("readyToWrite"), false, "Tekst lokaal schrijfklaar gemaakt en ingevoegd."},
        {QStringLiteral("readyToWrite"), true,
         "Tekst lokaal schrijfklaar gemaakt en via de veilige plakroute ingevoegd."},
        {QStringLiteral("polished"), false, "Tekst lokaal verzorgd en ingevoegd."},
        {std::nullopt, true, "Tekst lokaal verzorgd en via de veilige plakroute ingevoegd."},
        {QStringLiteral("schrijfklaar"), false, "Tekst lokaal verzorgd en ingevoegd."}, // names no style
    };
    for (const Row &row : rows) {
        // A new store for each row keeps the row without a style honest: with a shared store it
        // would read the "polished" left behind by the row before it and pass for the wrong
        // reason.
        InMemorySettingsStore settings;
        if (row.storedStyle) settings.setValue(QStringLiteral("writingStyleLevel"), *row.storedStyle);
        EXPECT_EQ(makeInsertionMessage(settings, row.viaPasteRoute), QString::fromUtf8(row.message))
            << row.storedStyle.value_or(QStringLiteral("(none)")).toStdString() << " " << row.viaPasteRoute;
    }
}

struct SpaceRow {
    // Becomes part of the test's name, so it has to differ from row to row: gtest refuses
    // duplicate names within a suite.
    std::string name;
    // Ends at the caret: its last character is what the row is about. An empty string stands for a
    // caret at the start of the field.
    QString before;
    QString text;
    bool space;
};

class SeparatingSpace : public ::testing::TestWithParam<SpaceRow>
{};

// Both sides decide. The text before may end in a letter, a digit, a full stop, a closing bracket
// or a closing quote, but the dictated text has to begin with a letter or digit. Accented letters
// count as letters on either side.
TEST_P(SeparatingSpace, OnlyBetweenAWordAndAWord)
{
    const SpaceRow &row = GetParam();
    EXPECT_EQ(needsSeparatingSpace(row.before, row.text), row.space);
}

// Joined without a space, "bus 12" and "3 keer" would read "bus 123 keer", so that row expects
// true. "zee-" and "water" belong together as "zee-water", and "klaar" with ", en" must become
// "klaar, en", so those expect false.
INSTANTIATE_TEST_SUITE_P(
    Rows, SeparatingSpace,
    ::testing::Values(SpaceRow{"after a full stop", QStringLiteral("Dat was het."), QStringLiteral("Dit is"), true},
                      SpaceRow{"after a letter", QStringLiteral("klaar"), QStringLiteral("dit"), true},
                      SpaceRow{"a number after a number", QStringLiteral("bus 12"), QStringLiteral("3 keer"), true},
                      SpaceRow{"after a closing bracket", QStringLiteral("(zie boven)"), QStringLiteral("Dan"), true},
                      SpaceRow{"after a closing quote", QStringLiteral("\u201Cja\u201D"), QStringLiteral("zei"), true},
                      SpaceRow{"after an accented letter", QStringLiteral("café"), QStringLiteral("Één"), true},
                      SpaceRow{"after a space", QStringLiteral("klaar. "), QStringLiteral("Dit"), false},
                      SpaceRow{"after a line break", QStringLiteral("klaar.\n"), QStringLiteral("Dit"), false},
                      SpaceRow{"at the start of the field", QString(), QStringLiteral("Dit"), false},
                      SpaceRow{"after an opening bracket", QStringLiteral("zie ("), QStringLiteral("boven"), false},
                      SpaceRow{"after a hyphen", QStringLiteral("zee-"), QStringLiteral("water"), false},
                      SpaceRow{"before punctuation", QStringLiteral("klaar"), QStringLiteral(", en"), false},
                      SpaceRow{"before a bracket", QStringLiteral("klaar"), QStringLiteral("(zie)"), false}),
    RowTestName());

} // namespace
} // namespace klarinto
