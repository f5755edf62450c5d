/*
 * Checks two classifiers that compare a rewritten text with its base and decide whether the change
 * may be applied by itself, may only be proposed, or must be rejected. The cases are table rows
 * that expectVerdicts passes to the analyzer named as its template argument. TextChangeAnalyzer
 * holds on to the words and their order, while SemanticRewriteAnalyzer allows rephrasing as long
 * as names, numbers, addresses, quotations and negations survive. Many rows come in pairs on
 * either side of a limit, so changing a limit in an analyzer means recalculating the lengths and
 * word counts here.
 */
#include "writing/rewrite_analyzers.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

using enum TextChangeClassification;

// One case for an analyzer: the text before, the text after and the verdict that belongs to the
// pair.
struct Row {
    QString base;
    QString candidate;
    TextChangeClassification expected;
    // Protected terms for this case. The default lets the rows that need none stop after the
    // verdict.
    QStringList terms = {};
};

// The analyzer cannot be deduced from the rows and has to be named by the caller. A failing row
// does not stop the loop, so one run reports every wrong verdict, each with its two texts.
template <typename Analyzer>
void expectVerdicts(std::initializer_list<Row> rows)
{
    for (const Row &row : rows)
        EXPECT_EQ(rawValue(Analyzer::classify(row.base, row.candidate, row.terms)), rawValue(row.expected))
            << "base: " << row.base.toStdString() << "\ncandidate: " << row.candidate.toStdString();
}

// Gives one single word of n letters, so that a length limit can be tested without word boundaries
// or punctuation playing a part.
QString ofLength(int n)
{
    return QString(n, u'a');
}

} // namespace

TEST(TextChangeAnalyzer, KeepsEveryWordInOrder)
{
    // Removing a doubled word or a filler such as "eh" is safe. Dropping or moving an ordinary
    // word, or changing punctuation that counts, goes back to the user as a proposal. Adding a
    // word is rejected outright, as "vandaag" shows.
    expectVerdicts<TextChangeAnalyzer>({
        {QStringLiteral("Ik ik ga naar huis."), QStringLiteral("Ik ga naar huis."), automaticallySafe},
        {QStringLiteral("  Ik ga.\n"), QStringLiteral("Ik ga."), automaticallySafe},
        {QStringLiteral("Ik ga eh naar huis."), QStringLiteral("Ik ga naar huis."), automaticallySafe},
        {QStringLiteral("Ik ga h\u00E8 naar huis."), QStringLiteral("Ik ga naar huis."), automaticallySafe},
        {QStringLiteral("we we gaan"), QStringLiteral("we gaan"), automaticallySafe},
        {QStringLiteral("Ja, dat klopt."), QStringLiteral("Ja dat klopt."), proposalOnly},
        {QStringLiteral("Ik kom morgen, denk ik."), QStringLiteral("Ik kom morgen."), proposalOnly},
        {QStringLiteral("Ik kom morgen naar huis."), QStringLiteral("Ik kom naar huis morgen."), proposalOnly},
        {QStringLiteral("Ik kom thuis."), QStringLiteral("Ik kom thuis vandaag."), rejected},
        // "ik" stutters only next to another "ik"; a lone first word is no stutter.
        {QStringLiteral("dan kom ik"), QStringLiteral("kom ik"), proposalOnly},
        // Three full stops in a gap count; one or two do not.
        {QStringLiteral("Ik ga... naar huis"), QStringLiteral("Ik ga naar huis"), proposalOnly},
        {QStringLiteral("Ik ga.. naar huis"), QStringLiteral("Ik ga naar huis"), automaticallySafe},
        {QStringLiteral("Ik ga naar huis?"), QStringLiteral("Ik ga naar huis!"), proposalOnly},
        // Case of ordinary words is free; diacritics are folded.
        {QStringLiteral("ik ga naar caf\u00E9"), QStringLiteral("ik ga naar cafe"), automaticallySafe},
    });
}

TEST(TextChangeAnalyzer, RejectsLostProtectedContent)
{
    // Each change here is small, but it touches something that may not get lost: a negation, an
    // amount, an address, or the capitals of a name, abbreviation or product. The term " Velotrix
    // " is given with blanks around it. In the row after it only a "!" is added and the term
    // itself is untouched, so the verdict is milder. An empty result and a base without any words
    // are rejected too.
    expectVerdicts<TextChangeAnalyzer>({
        {QStringLiteral("Ik heb geen tijd."), QStringLiteral("Ik heb tijd."), rejected},
        {QStringLiteral("Het kost €25 per maand."), QStringLiteral("Het kost €30 per maand."), rejected},
        {QStringLiteral("Mail naar jan@voorbeeld.nl nu"), QStringLiteral("Mail naar jan@voorbeeld.com nu"), rejected},
        {QStringLiteral("ik zag Jan gisteren"), QStringLiteral("ik zag jan gisteren"), rejected},
        {QStringLiteral("Morgen gaan we"), QStringLiteral("morgen gaan we"), rejected},
        {QStringLiteral("we gebruiken de API hier"), QStringLiteral("we gebruiken de api hier"), rejected},
        {QStringLiteral("het iPhone model"), QStringLiteral("het Iphone model"), rejected},
        {QStringLiteral("we testen velotrix nu"),
         QStringLiteral("we testen Velotrix nu"),
         rejected,
         {QStringLiteral(" Velotrix ")}},
        {QStringLiteral("we testen Velotrix nu"),
         QStringLiteral("we testen Velotrix nu!"),
         proposalOnly,
         {QStringLiteral("Velotrix")}},
        {QStringLiteral("ok"), QStringLiteral(""), rejected},
        {QStringLiteral("?!"), QStringLiteral("?"), rejected},
    });
}

TEST(TextChangeAnalyzer, LengthBoundsAreInclusive)
{
    // For a base of 100 characters, 35 up to and including 125 are allowed. Within those bounds
    // the verdict is still a proposal because the only word differs, which is what separates
    // passing the length test from failing it with a rejection.
    const QString base = ofLength(100);
    expectVerdicts<TextChangeAnalyzer>({
        {base, ofLength(34), rejected},
        {base, ofLength(35), proposalOnly}, // past the length test; the single word differs
        {base, ofLength(125), proposalOnly},
        {base, ofLength(126), rejected},
    });
}

TEST(TextChangeAnalyzer, PunctuationSignatureNamesTheGap)
{
    // Each item is the number of words before the gap, a colon and the marks in that gap. The
    // comma follows one word, the three full stops follow two and are written as a count, the
    // bracket opens after three, and ")!" follows four. Spaces are left out, and a gap without
    // marks gives no item.
    EXPECT_EQ(TextChangeAnalyzer::punctuationSignature(QStringLiteral("Ja, dat... klopt (echt)!")),
              (QStringList{QStringLiteral("1:,"), QStringLiteral("2:dots:3"), QStringLiteral("3:("),
                           QStringLiteral("4:)!")}));
    // Without any word, everything lies in gap 0.
    EXPECT_EQ(TextChangeAnalyzer::punctuationSignature(QStringLiteral("...")), QStringList{QStringLiteral("0:dots:3")});
}

TEST(SemanticRewriteAnalyzer, AcceptsRephrasingThatKeepsContent)
{
    // Word order and small words are free here, but content is compared both ways: losing Utrecht
    // is rejected, and so is introducing it. A time in digits must remain in digits, so "tien uur"
    // does not replace "10:00". Text between quotation marks has to stay literal, and one added
    // "!" inside them is enough to reject. In the last row the protected term occurs once in the
    // base and twice in the candidate.
    expectVerdicts<SemanticRewriteAnalyzer>({
        {QStringLiteral("Ik kom morgen."), QStringLiteral("Morgen kom ik."), automaticallySafe},
        {QStringLiteral("eh stuur maar even een mail naar Tom dat ik morgen niet kan"),
         QStringLiteral("Stuur Tom een e-mail dat ik morgen niet kan."), automaticallySafe},
        {QStringLiteral("ik kom graag morgen"), QStringLiteral("Graag kom ik morgen."), rejected},
        {QStringLiteral("we gaan naar Utrecht morgen"), QStringLiteral("We gaan morgen."), rejected},
        {QStringLiteral("we gaan morgen weg"), QStringLiteral("We gaan morgen naar Utrecht."), rejected},
        // A capital the base lacks is allowed for a protected term.
        {QStringLiteral("we gaan morgen naar utrecht"), QStringLiteral("We gaan morgen naar Utrecht."), rejected},
        {QStringLiteral("we gaan morgen naar utrecht"),
         QStringLiteral("We gaan morgen naar Utrecht."),
         automaticallySafe,
         {QStringLiteral("Utrecht")}},
        {QStringLiteral("de afspraak is om 10:00 uur"), QStringLiteral("De afspraak is om tien uur."), rejected},
        // Addresses compare without their edge punctuation.
        {QStringLiteral("open www.voorbeeld.nl, graag"), QStringLiteral("Open graag www.voorbeeld.nl."),
         automaticallySafe},
        {QStringLiteral("ik zei \"kom hier\" en ging"), QStringLiteral("Ik zei \"kom hier\" en ging."),
         automaticallySafe},
        {QStringLiteral("ik zei \"kom hier\" en ging"), QStringLiteral("Ik zei \"kom hier!\" en ging."), rejected},
        {QStringLiteral("ik wil dat niet"), QStringLiteral("Ik wil dat."), rejected},
        {QStringLiteral("open looker studio maar"),
         QStringLiteral("Open looker studio en looker studio."),
         rejected,
         {QStringLiteral("Looker Studio")}},
    });
}

TEST(SemanticRewriteAnalyzer, LengthOverlapAndNewWords)
{
    const QString base = QStringLiteral("kat hond vis muis paard koe xy");
    // The lengths in the table are worked out from a base of 30 characters; this stops the test if
    // the base is edited without adjusting them.
    ASSERT_EQ(base.size(), 30);
    // With 30 characters in the base, 10 are just enough and 190 are just allowed: the base, a
    // space and 159 letters make 190, and one more letter is rejected. In the overlap rows, one
    // shared word out of ten is too little and two are sufficient. In the rows on new words "een"
    // does not count, so "b c d e f g" gives six new words and "b c d e f" gives five.
    expectVerdicts<SemanticRewriteAnalyzer>({
        {base, QStringLiteral("kat hond v"), automaticallySafe}, // 10 characters
        {base, QStringLiteral("kat hond "), rejected},           // 8 once trimmed
        {base, QStringLiteral("kat hond vis muis paard koe xy ") + QString(159, u'z'), automaticallySafe},
        {base, QStringLiteral("kat hond vis muis paard koe xy ") + QString(160, u'z'), rejected},
        // Ten content words, one shared: too little overlap.
        {QStringLiteral("appel peer kiwi druif mango citroen limoen banaan meloen vijg"),
         QStringLiteral("appel taart en taart en taart"), proposalOnly},
        {QStringLiteral("appel peer kiwi druif mango citroen limoen banaan meloen vijg"),
         QStringLiteral("appel peer taart taart taart"), automaticallySafe},
        // Three content words: six new ones are too many, five are not.
        {QStringLiteral("kat hond vis"), QStringLiteral("kat een b c d e f g"), proposalOnly},
        {QStringLiteral("kat hond vis"), QStringLiteral("kat een b c d e f"), automaticallySafe},
        // Only stop words in the base: every changed rewrite is a proposal.
        {QStringLiteral("ik wil dat"), QStringLiteral("ik wil dat wel"), proposalOnly},
    });
}

TEST(RewriteAnalyzers, APatternThatGaveUpRejectsTheRewrite)
{
    // The address pattern gives up inside a word of 1,000 letters: it then finds no address in
    // either text, which must not read as "both hold the same addresses".
    const QString longWord(1000, u'a');
    // The two texts differ only in the name before the at sign. The long word is the same in both,
    // so their lengths stay almost equal and the length limits cannot be the reason for the
    // verdict.
    const QString base = QStringLiteral("Mail het naar jan@voorbeeld.nl en ") + longWord + u'.';
    const QString candidate = QStringLiteral("Mail het naar piet@voorbeeld.nl en ") + longWord + u'.';
    // Both analyzers must treat a pattern that gave up as grounds for rejection, so the same pair
    // goes through each of them.
    expectVerdicts<TextChangeAnalyzer>({{base, candidate, rejected}});
    expectVerdicts<SemanticRewriteAnalyzer>({{base, candidate, rejected}});
}
