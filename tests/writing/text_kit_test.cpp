/*
 * Checks text helpers for splitting into user-perceived characters, character classes, trimming,
 * casing, folding, searching, word ranges and regular expressions. Positions are UTF-16 offsets
 * into the original string, with the end excluded, even where the search itself ran over folded
 * text. Many cases use text in which one visible character takes several code units, as a cut
 * inside such a character would split it.
 */
#include "writing/text_kit.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

using namespace klarinto::text;

namespace {
// One visible character in two UTF-16 units; the family below is one in eight: three surrogate
// pairs and two joiners.
const QString eAcuteDecomposed = QStringLiteral("e\u0301");
const QString emojiFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
} // namespace

TEST(TextKit, CharactersAreGraphemeClusters)
{
    const Graphemes g(QStringLiteral("a") + eAcuteDecomposed + emojiFamily + QStringLiteral("\r\nb"));
    ASSERT_EQ(g.count(), 5);
    EXPECT_EQ(g.at(1), eAcuteDecomposed);
    EXPECT_EQ(g.at(2), emojiFamily);
    EXPECT_EQ(g.at(3), QStringLiteral("\r\n"));
    // The clusters start at offsets 0, 1, 3, 11 and 13, so cluster 2 maps to offset 3 and back.
    EXPECT_EQ(g.indexAt(g.offset(2)), 2);
    EXPECT_EQ(g.indexAt(2), -1); // inside the decomposed é
    EXPECT_EQ(Graphemes(QStringLiteral("ab\r\n")).count(), 3);
    EXPECT_EQ(Graphemes(QString()).count(), 0);

    // A dot carrying a combining mark is not a dot.
    const Graphemes dots(QStringLiteral(".\u0301."));
    EXPECT_FALSE(dots.is(0, u'.'));
    EXPECT_TRUE(dots.is(1, u'.'));
}

TEST(TextKit, CharacterPropertiesFollowUnicode)
{
    EXPECT_TRUE(isWhiteSpace(QStringLiteral("\u00A0")));
    EXPECT_TRUE(isWhiteSpace(QStringLiteral("\u2028")));
    EXPECT_TRUE(isWhiteSpace(QStringLiteral("\n")));
    EXPECT_FALSE(isWhiteSpace(QStringLiteral("\u200B"))); // zero-width space is a format character
    EXPECT_TRUE(isLetter(eAcuteDecomposed));
    EXPECT_TRUE(isNumber(QStringLiteral("\u00BD"))); // ½
    EXPECT_TRUE(isNumber(QStringLiteral("\u0663"))); // Arabic-Indic three
    EXPECT_FALSE(isLetterOrNumber(emojiFamily));
    EXPECT_TRUE(isUpperCase(QStringLiteral("\u00C9")));
    EXPECT_TRUE(isUpperCase(QStringLiteral("E\u0301")));
    EXPECT_FALSE(isUpperCase(eAcuteDecomposed));
    EXPECT_FALSE(isUpperCase(QStringLiteral("1")));
    EXPECT_TRUE(isControlOrFormat(U'\u00AD'));
    EXPECT_TRUE(isControlOrFormat(U'\r'));
    EXPECT_FALSE(isControlOrFormat(U'a'));
}

TEST(TextKit, TrimmingRemovesUnicodeWhiteSpaceOnly)
{
    EXPECT_EQ(trimmed(QStringLiteral("\u00A0\t ja \n\u3000")), QStringLiteral("ja"));
    // Trimming stops at the zero-width space, as that is not white space: the space before it
    // goes, it stays.
    EXPECT_EQ(trimmed(QStringLiteral(" \u200Bja")), QStringLiteral("\u200Bja"));
    // The extra characters are taken off mixed with white space, in whatever order they come at
    // either end.
    EXPECT_EQ(trimmed(QStringLiteral(" , ja; :"), u",;:"), QStringLiteral("ja"));
    EXPECT_EQ(trimmedEnd(QStringLiteral(" ja  ")), QStringLiteral(" ja"));
    EXPECT_EQ(trimmed(QStringLiteral("   ")), QString());
}

TEST(TextKit, CasingUsesRootOrDutchNeverTheProcessLocale)
{
    // Root casing turns this İ into i plus a combining dot; Turkish rules would give a plain i.
    EXPECT_EQ(lowerRoot(QStringLiteral("İSTANBUL")), QStringLiteral("i\u0307stanbul"));
    EXPECT_EQ(upperDutch(QStringLiteral("straße")), QStringLiteral("STRASSE"));
    // Only the first character is raised: the ij is not treated as one letter.
    EXPECT_EQ(upperFirstCharacter(QStringLiteral("ijs")), QStringLiteral("Ijs"));
    EXPECT_EQ(upperFirstCharacter(eAcuteDecomposed + QStringLiteral("n")), QStringLiteral("E\u0301n"));
    EXPECT_EQ(upperFirstCharacter(QString()), QString());
}

TEST(TextKit, FoldingIgnoresCaseDiacriticsAndWidth)
{
    EXPECT_EQ(folded(QStringLiteral("Één")), QStringLiteral("een"));
    EXPECT_EQ(folded(QStringLiteral("E\u0301E\u0301N")), QStringLiteral("een"));
    EXPECT_EQ(folded(QStringLiteral("ＦＩＧＭＡ")), QStringLiteral("figma"));
    EXPECT_EQ(folded(QStringLiteral("Straße")), QStringLiteral("strasse"));
    EXPECT_TRUE(foldedEqual(QStringLiteral("Café"), QStringLiteral("CAFE")));
    EXPECT_TRUE(canonicallyEqual(QStringLiteral("\u00E9"), eAcuteDecomposed));
    // Canonical equality bridges two encodings of é but keeps the accented letter apart from a
    // bare e, unlike folding.
    EXPECT_FALSE(canonicallyEqual(QStringLiteral("e"), eAcuteDecomposed));
}

TEST(TextKit, FoldedSearchMapsHitsBackToWholeCharacters)
{
    struct Row {
        QString haystack, needle;
        std::optional<TextRange> expected;
    };
    // Folding can change lengths: "de Straße" becomes "de strasse", where the needle covers 3 to
    // 10, and the hit maps back to 3 to 9. A hit whose start or end falls inside one original
    // character is no hit.
    const Row rows[] = {
        {QStringLiteral("Wat ó nee"), QStringLiteral("o nee"), TextRange{4, 9}},
        {QStringLiteral("Wat o\u0301 nee"), QStringLiteral("ó nee"), TextRange{4, 10}},
        {QStringLiteral("een ＲＥＡＣＴ app"), QStringLiteral("react"), TextRange{4, 9}},
        {QStringLiteral("de Straße"), QStringLiteral("STRASSE"), TextRange{3, 9}},
        {QStringLiteral("de Straße"), QStringLiteral("stras"), std::nullopt}, // would end inside ß
        {QStringLiteral("geen"), QStringLiteral("nee"), std::nullopt},
        {QStringLiteral("Reactie"), QStringLiteral("react"), TextRange{0, 5}},
        {QStringLiteral("ja\r\nNee"), QStringLiteral("\nnee"), std::nullopt}, // would start inside CR LF
        {QStringLiteral("ja\r\nNee"), QStringLiteral("\r\nnee"), TextRange{2, 7}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(findFolded(row.haystack, row.needle), row.expected) << row.haystack.toStdString();
    EXPECT_EQ(findFolded(QStringLiteral("nee en nee"), QStringLiteral("nee"), 1), (TextRange{7, 10}));
    // Folds once for several searches. The hits lie at 0, 4 and 8; each search takes the first one
    // that starts at or after the given offset, so 1 gives 4 and 5 gives 8.
    const FoldedText stepped(QStringLiteral("NÉEMneemnee"));
    EXPECT_EQ(stepped.find(QStringLiteral("nee"), 1), (TextRange{4, 7}));
    EXPECT_EQ(stepped.find(QStringLiteral("nee"), 5), (TextRange{8, 11}));
    EXPECT_EQ(stepped.find(QStringLiteral("nee"), 11), std::nullopt);
    EXPECT_TRUE(containsFolded(QStringLiteral("DASHBOARDS"), QStringLiteral("dashboard")));
    // An empty needle counts as not found, unlike in QString::contains.
    EXPECT_FALSE(containsFolded(QStringLiteral("ja"), QString()));
}

TEST(TextKit, WordsLeaveOutWhiteSpaceAndPunctuation)
{
    // The comma in 12,50 sits between digits and stays in the word, while the one after "koffie"
    // is left out; so is the emoji.
    const QString text = QStringLiteral("Ik wil koffie, nee: thee! 12,50 \U0001F600 café");
    std::vector<QString> words;
    for (TextRange r : wordRanges(text)) words.push_back(textOf(text, r));
    const std::vector<QString> expected = {QStringLiteral("Ik"),  QStringLiteral("wil"),  QStringLiteral("koffie"),
                                           QStringLiteral("nee"), QStringLiteral("thee"), QStringLiteral("12,50"),
                                           QStringLiteral("café")};
    EXPECT_EQ(words, expected);
    EXPECT_TRUE(wordRanges(QStringLiteral(" , . ")).empty());
}

TEST(TextKit, RegexReplacesWithTemplatesAndReportsGroups)
{
    // The back-reference ignores case too, so "we WE" matches and $1 keeps the first spelling.
    const Regex pronoun(QStringLiteral("(?i)\\b(ik|we)\\b[ \\t]+\\1\\b"));
    ASSERT_TRUE(pronoun.isValid());
    EXPECT_EQ(pronoun.replaceAll(QStringLiteral("Ik ik ga, we WE ook"), QStringLiteral("$1")),
              QStringLiteral("Ik ga, we ook"));

    const Regex optional(QStringLiteral("(a)|(b)"));
    const auto matches = optional.matchAll(QStringLiteral("xab"));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].range(), (TextRange{1, 2}));
    // A group that took no part in the match is absent, not an empty range.
    EXPECT_EQ(matches[0].group(2), std::nullopt);
    EXPECT_EQ(matches[1].group(2), (TextRange{2, 3}));

    EXPECT_TRUE(Regex(QStringLiteral("toch"), true).firstMatch(QStringLiteral("TOCH")).has_value());
    EXPECT_FALSE(Regex(QStringLiteral("toch")).firstMatch(QStringLiteral("TOCH")).has_value());
    EXPECT_TRUE(Regex(QStringLiteral("[a-z]+")).matchesWhole(QStringLiteral("abc")));
    EXPECT_FALSE(Regex(QStringLiteral("[a-z]+")).matchesWhole(QStringLiteral("abc1")));

    // Without multi-line mode "^" is only the start of the text.
    EXPECT_EQ(Regex(QStringLiteral("^x")).replaceAll(QStringLiteral("x\nx"), QString()), QStringLiteral("\nx"));

    const Regex broken(QStringLiteral("(unclosed"));
    EXPECT_FALSE(broken.isValid());
    EXPECT_EQ(broken.replaceAll(QStringLiteral("unclosed"), QString()), QStringLiteral("unclosed"));
}

TEST(TextKit, ConversionsRunFromTheLastMatchToTheFirst)
{
    const Regex number(QStringLiteral("\\d+"));
    std::vector<qsizetype> order;
    // Working backwards keeps the offsets of the matches still to come valid. When 22 is handled
    // the text is already "1 22 <333>", and 22 still starts at 2; returning nothing leaves it as
    // it is.
    const QString result = replaceMatchesFromEnd(
        QStringLiteral("1 22 333"), number, [&](const QString &current, const RegexMatch &m) -> std::optional<QString> {
            order.push_back(m.range().start);
            if (m.range().length() == 2) return std::nullopt;
            return QStringLiteral("<%1>").arg(textOf(current, m.range()));
        });
    EXPECT_EQ(result, QStringLiteral("<1> 22 <333>"));
    EXPECT_EQ(order, (std::vector<qsizetype>{5, 2, 0}));
}

TEST(TextKit, ARegexThatBacktracksWithoutEndGivesUpAndFindsNothing)
{
    // Nested repetition that fails at the end: every way of splitting the a's is tried.
    const Regex nested(QStringLiteral("(a+)+b"));
    // Forty a's can be split into groups in 2^39 ways, and the c makes each of them fail. The "
    // ab" at the end would match if the search got that far.
    const QString hostile = QString(40, u'a') + u'c' + QStringLiteral(" ab");
    EXPECT_TRUE(nested.matchAll(hostile).empty()); // not the one match a complete search would give
    EXPECT_FALSE(nested.firstMatch(hostile).has_value());
    EXPECT_FALSE(Regex(QStringLiteral("(a+)+")).matchesWhole(QString(40, u'a') + u'c'));
    // A search that gives up counts as no match, so the text comes back as it was.
    EXPECT_EQ(nested.replaceAll(hostile, QStringLiteral("x")), hostile);
    EXPECT_TRUE(replaceMatchesFromEnd(hostile, nested, [](const QString &, const RegexMatch &) {
                    return std::optional<QString>(QStringLiteral("x"));
                }) == hostile);

    // Giving up is seen by a watch, also through a nested one; a search that ends is not.
    {
        const RegexLimitWatch outer;
        {
            const RegexLimitWatch inner;
            // This search runs to its end on the same text, so the watch stays unset.
            EXPECT_TRUE(Regex(QStringLiteral("a+b")).firstMatch(hostile).has_value());
            EXPECT_FALSE(inner.limitReached());
            EXPECT_TRUE(nested.matchAll(hostile).empty());
            EXPECT_TRUE(inner.limitReached());
        }
        EXPECT_TRUE(outer.limitReached());
    }
    // A new watch starts unset, whatever was given up before it existed.
    EXPECT_FALSE(RegexLimitWatch().limitReached());

    // The limit bounds each search, not a whole text: a long text with many matches is complete.
    QString many;
    // Each round holds one match, aab; aaac fails after a few tries.
    for (int i = 0; i < 4000; ++i) many += QStringLiteral("aab aaac ");
    EXPECT_EQ(nested.matchAll(many).size(), 4000u);
}

TEST(TextKit, WalksCharactersAwayFromAnOffset)
{
    const QString text = QStringLiteral("a") + eAcuteDecomposed + emojiFamily + QStringLiteral("bc");
    auto walk = [&](qsizetype offset, Direction direction, int limit) {
        std::vector<QString> seen;
        walkCharacters(text, offset, direction, [&](TextRange r) {
            seen.push_back(textOf(text, r));
            return int(seen.size()) < limit;
        });
        return seen;
    };
    const qsizetype afterEmoji = text.size() - 2;
    // Walking back gives the nearest character first and ends at the start of the text, short of
    // the limit of 9.
    EXPECT_EQ(walk(afterEmoji, Direction::backward, 9),
              (std::vector<QString>{emojiFamily, eAcuteDecomposed, QStringLiteral("a")}));
    EXPECT_EQ(walk(1, Direction::forward, 2), (std::vector<QString>{eAcuteDecomposed, emojiFamily}));
    EXPECT_TRUE(walk(0, Direction::backward, 9).empty());
    EXPECT_TRUE(walk(text.size(), Direction::forward, 9).empty());
}
