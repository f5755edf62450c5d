/*
 * Tests the steps that clean up a dictated Dutch text, first one by one and then together through
 * format. The single steps deal with spoken corrections, false starts, stuttered words and
 * spelled-out addresses, and they leave casing and leftover fillers alone. That is why some of
 * their expected results start with a small letter, where format returns a capital. The rows
 * compare whole strings, so spacing and punctuation count too. The address test also limits the
 * running time, since its input includes texts built to make matching slow.
 */
#include "writing/dutch_transcript_formatter.h"

#include "rule_rows.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using klarinto::DutchTranscriptFormatter;

namespace {
// 163 bytes of hyphen-joined "punt" words that end in no domain: every way of cutting it into
// labels is a failing match.
const QString hyphenJoinedPunts = QStringLiteral("a-punt-").repeated(23) + QStringLiteral("zz");
} // namespace

TEST(DutchFormat, AllPatternsCompile)
{
    const auto patterns = klarinto::dutchFormatPatterns();
    // Changes together with the pattern list; a pattern that is not returned there escapes the
    // validity check below.
    EXPECT_EQ(patterns.size(), 12u);
    for (const auto &pattern : patterns) EXPECT_TRUE(pattern.isValid()) << pattern.pattern().toStdString();
}

// A correction works in two ways. When the words after the marker repeat the start of the
// sentence, the whole first attempt goes; otherwise the new words replace the last word before the
// marker, so "koffie" makes way for "een kop thee". The step works on one correction per call, and
// format has to deal with the rest.
TEST(DutchFormat, AppliesOneSpokenSelfCorrection)
{
    // What follows a comma after the replacement is kept: "Jan, nee Piet, morgen" becomes "Piet,
    // morgen". Three replacement words are accepted, but the four of "een kop hete thee" are not.
    // An earlier "niet" blocks the change, since it would be unclear what the correction denies.
    // Text must stand on both sides: "Koffie, nee thee" has nothing before the word to replace,
    // and "koffie, nee" has nothing to put in its place.
    expectRows(
        DutchTranscriptFormatter::applySpokenSelfCorrection,
        {
            {QStringLiteral("Ik wil koffie, nee thee."), QStringLiteral("Ik wil thee.")},
            {QStringLiteral("We gaan dinsdag, oh nee, we gaan woensdag."), QStringLiteral("we gaan woensdag.")},
            {QStringLiteral("We gaan dinsdag, Ó NEE, we gaan wúnsdag."), QStringLiteral("we gaan woensdag.")},
            {QStringLiteral("We gaan dinsdag, o\u0301 nee: we gaan Wunsdag."), QStringLiteral("we gaan woensdag.")},
            {QStringLiteral("Ik kom morgen, nee toch niet."), QStringLiteral("Ik kom niet.")},
            {QStringLiteral("Ik wil koffie, nee een kop thee."), QStringLiteral("Ik wil een kop thee.")},
            {QStringLiteral("Ik wil koffie — ik bedoel een kop thee"), QStringLiteral("Ik wil een kop thee")},
            {QStringLiteral("Bel dan Jan, nee Piet, morgen"), QStringLiteral("Bel dan Piet, morgen")},
            // Conditions that keep the text as it is.
            {QStringLiteral("Ik kom niet morgen, nee overmorgen."),
             QStringLiteral("Ik kom niet morgen, nee overmorgen.")},
            {QStringLiteral("Ik wil geen koffie nee thee"), QStringLiteral("Ik wil geen koffie nee thee")},
            {QStringLiteral("Ik bedoel dat hij komt"), QStringLiteral("Ik bedoel dat hij komt")},
            {QStringLiteral("Ik wil koffie nee een kop thee."), QStringLiteral("Ik wil koffie nee een kop thee.")},
            {QStringLiteral("Ik wil koffie, nee een kop hete thee."),
             QStringLiteral("Ik wil koffie, nee een kop hete thee.")},
            {QStringLiteral("Koffie, nee thee"), QStringLiteral("Koffie, nee thee")},
            {QStringLiteral("Ik wil koffie, nee"), QStringLiteral("Ik wil koffie, nee")},
            // Markers count only as words of their own, never inside longer words.
            {QStringLiteral("Wat is de bedoeling?"), QStringLiteral("Wat is de bedoeling?")},
            {QStringLiteral("Zet de doos maar neer."), QStringLiteral("Zet de doos maar neer.")},
            {QStringLiteral("Ik wil koffie, Neeltje thee"), QStringLiteral("Ik wil koffie, Neeltje thee")},
        });
}

// The first attempt and the filler go and the repeat stays with its own casing, so "Ik ga, eh, ik
// ga" starts with a small letter afterwards. Words before the repeated phrase are kept, as "Toen
// zei ik" shows.
TEST(DutchFormat, RemovesOneFalseStart)
{
    // Repetition alone is not enough. "Jan wil eh Jan wil" differs from the first row just in its
    // opening word and stays, so that word matters too. A comma does not count as a pause mark for
    // two words ("dat is, dat is"), and a full stop keeps the sentences apart.
    expectRows(
        DutchTranscriptFormatter::removeFalseStart,
        {
            {QStringLiteral("ik wil eh ik wil graag koffie"), QStringLiteral("ik wil graag koffie")},
            {QStringLiteral("Ik ga, eh, ik ga morgen naar huis"), QStringLiteral("ik ga morgen naar huis")},
            {QStringLiteral("Toen zei ik dat het, nou ja, dat het goed was"),
             QStringLiteral("Toen zei ik dat het goed was")},
            {QStringLiteral("dat is, dat is een goed idee"), QStringLiteral("dat is, dat is een goed idee")},
            {QStringLiteral("ik wil. Ik wil graag koffie"), QStringLiteral("ik wil. Ik wil graag koffie")},
            {QStringLiteral("ik wil ik wil"), QStringLiteral("ik wil ik wil")},
            {QStringLiteral("Jan wil eh Jan wil graag koffie"), QStringLiteral("Jan wil eh Jan wil graag koffie")},
            // A phrase repeated after a coordinating conjunction is a second clause.
            {QStringLiteral("we gaan naar Parijs en we gaan naar Rome"),
             QStringLiteral("we gaan naar Parijs en we gaan naar Rome")},
            {QStringLiteral("ik lees het boek, maar ik lees het niet graag"),
             QStringLiteral("ik lees het boek, maar ik lees het niet graag")},
            {QStringLiteral("ik kom vandaag of ik kom morgen"), QStringLiteral("ik kom vandaag of ik kom morgen")},
            // Two repeated words are a false start only with a filler or a pause mark between them.
            {QStringLiteral("dit is het nieuwste van het nieuwste"),
             QStringLiteral("dit is het nieuwste van het nieuwste")},
            {QStringLiteral("zowel het pakket A als het pakket B"),
             QStringLiteral("zowel het pakket A als het pakket B")},
            {QStringLiteral("ik wil – nou – ik wil graag thee"), QStringLiteral("ik wil graag thee")},
            {QStringLiteral("dat was ehm dat was het"), QStringLiteral("dat was het")},
            {QStringLiteral("ik wil graag nou ik wil graag thee"), QStringLiteral("ik wil graag thee")},
        });
}

TEST(DutchFormat, CollapsesStutteredPronouns)
{
    // The first copy stays, with its casing, and the later ones go: "Wij WIJ" gives "Wij". This is
    // the reverse of a false start, where the later copy survives. Words must be equal apart from
    // case, so "je jij" and "ik ikke" stay, and a line break between two copies keeps both.
    expectRows(DutchTranscriptFormatter::collapseRepeatedPronouns,
               {
                   {QStringLiteral("ik ik ga"), QStringLiteral("ik ga")},
                   {QStringLiteral("Ik ik ik ga"), QStringLiteral("Ik ga")},
                   {QStringLiteral("dan dan"), QStringLiteral("dan")},
                   {QStringLiteral("Wij WIJ gaan"), QStringLiteral("Wij gaan")},
                   {QStringLiteral("je jij"), QStringLiteral("je jij")},
                   {QStringLiteral("ik ikke"), QStringLiteral("ik ikke")},
                   {QStringLiteral("ik\nik"), QStringLiteral("ik\nik")},
                   // Reflexive "je je" is ordinary Dutch.
                   {QStringLiteral("Hoe voel je je vandaag"), QStringLiteral("Hoe voel je je vandaag")},
                   {QStringLiteral("als je je aanmeldt"), QStringLiteral("als je je aanmeldt")},
               });
}

TEST(DutchFormat, WritesSpokenEmailAddressesAndDomains)
{
    // Started before the table, so the limit at the end covers the ordinary rows together with the
    // slow ones.
    QElapsedTimer timer;
    timer.start();
    // A spoken at sign removes the doubt about "de", which is why "voorbeeld punt de vandaag"
    // converts after "apenstaartje" while "punt de vergadering" does not. An unknown ending such
    // as "xyz" leaves the text alone. In the row ending in an underscore, the 23 labels "a" are
    // joined by 22 dots; the last "-punt-" stays because "zz_" cannot be a label. Hyphens that do
    // not enclose "punt" are kept, as in "a-b--c.be".
    expectRows(
        DutchTranscriptFormatter::convertSpokenEmailAddresses,
        {
            {QStringLiteral("mail jan punt jansen apenstaartje voorbeeld punt nl"),
             QStringLiteral("mail jan.jansen@voorbeeld.nl")},
            {QStringLiteral("Info apenstaart Klarinto.nl of sales-app staartje klarinto punt com"),
             QStringLiteral("Info@Klarinto.nl of sales@klarinto.com")},
            {QStringLiteral("kijk op klarinto punt nl en www-punt-klarinto punt com"),
             QStringLiteral("kijk op klarinto.nl en www.klarinto.com")},
            {QStringLiteral("punt voor punt"), QStringLiteral("punt voor punt")},
            // "de" and "net" end a domain only at the end of the text or before punctuation.
            {QStringLiteral("op dit punt de vergadering"), QStringLiteral("op dit punt de vergadering")},
            {QStringLiteral("op dit punt net gezegd"), QStringLiteral("op dit punt net gezegd")},
            {QStringLiteral("lees spiegel punt de"), QStringLiteral("lees spiegel.de")},
            {QStringLiteral("lees spiegel punt de \n"), QStringLiteral("lees spiegel.de \n")},
            {QStringLiteral("lees spiegel punt de, of voorbeeld punt net."),
             QStringLiteral("lees spiegel.de, of voorbeeld.net.")},
            {QStringLiteral("jan apenstaartje voorbeeld punt de vandaag"), QStringLiteral("jan@voorbeeld.de vandaag")},
            {QStringLiteral("klarinto punt xyz"), QStringLiteral("klarinto punt xyz")},
            // Letters outside a to z are not part of a spoken address.
            {QStringLiteral("rené apenstaartje café punt nl"), QStringLiteral("rené apenstaartje café punt nl")},
            // A label never holds a spoken dot, so a text that is no domain is given up at once
            // and a real one after it is still found.
            {hyphenJoinedPunts, hyphenJoinedPunts},
            {hyphenJoinedPunts + QStringLiteral(" of klarinto punt nl"),
             hyphenJoinedPunts + QStringLiteral(" of klarinto.nl")},
            {QStringLiteral("jan apenstaartje ") + hyphenJoinedPunts + QStringLiteral("_"),
             QStringLiteral("jan@") + QStringLiteral("a.").repeated(22) + QStringLiteral("a-punt-zz_")},
            {QStringLiteral("x-punt-y punt nl en a-b--c punt be"), QStringLiteral("x.y.nl en a-b--c.be")},
        });
    // The limit is in milliseconds and is checked after the table has finished, so it reports a
    // slow match but does not cut one short.
    EXPECT_LT(timer.elapsed(), 3000) << "a hostile text must not take exponential time";
}

TEST(DutchFormat, FormatsTheWholeText)
{
    // Rows here need several steps at once. "uhm ik ik ga\t\tmorgen , denk ik ." loses its filler
    // and its stutter, gets one space for the two tabs and none before the punctuation, and then a
    // capital. "koffie, nee thee, ik bedoel water" holds two corrections, so the correction step
    // must run more than once. Line breaks survive and the second line gets no capital. A leading
    // full stop goes, but "..." stays as it is, and after an emoji "ja" keeps its small letter.
    expectRows(
        DutchTranscriptFormatter::format,
        {
            {QString(), QString()},
            {QStringLiteral("Eh, ik kom morgen eh."), QStringLiteral("Ik kom morgen.")},
            {QStringLiteral("uhm ik ik ga\t\tmorgen , denk ik ."), QStringLiteral("Ik ga morgen, denk ik.")},
            {QStringLiteral(". ik kom"), QStringLiteral("Ik kom")},
            {QStringLiteral("..."), QStringLiteral("...")},
            {QStringLiteral("we we gaan"), QStringLiteral("We gaan")},
            {QStringLiteral("Wij wij"), QStringLiteral("Wij")},
            {QStringLiteral("We gaan dinsdag, oh nee, we gaan woensdag."), QStringLiteral("We gaan woensdag.")},
            {QStringLiteral("Ik wil koffie, nee thee, ik bedoel water."), QStringLiteral("Ik wil water.")},
            {QStringLiteral("ik wil eh ik wil graag koffie"), QStringLiteral("Ik wil graag koffie")},
            {QStringLiteral("mail ehm jan apenstaartje klarinto punt nl"), QStringLiteral("Mail jan@klarinto.nl")},
            {QStringLiteral("  eerste regel  \n  tweede regel \n"), QStringLiteral("Eerste regel \n tweede regel")},
            {QStringLiteral("ijs is koud"), QStringLiteral("Ijs is koud")},
            {QStringLiteral("e\u0301e\u0301n keer"), QStringLiteral("E\u0301e\u0301n keer")},
            {QStringLiteral("\U0001F600 ja"), QStringLiteral("\U0001F600 ja")},
            {QStringLiteral("Zet de doos maar neer."), QStringLiteral("Zet de doos maar neer.")},
        });
}

TEST(DutchFormat, WordTokensAreLowerCasedDutchWords)
{
    // The comma, the spaces and the exclamation mark belong to no token, which leaves three words.
    const QString text = QStringLiteral("IJs, én ÉÉN!");
    const auto tokens = DutchTranscriptFormatter::makeWordTokens(text);
    // Stops the test on a wrong count, because the lines below index into the tokens.
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].normalized, QStringLiteral("ijs"));
    // Lower-casing keeps the accents, so "één" stays distinct from the article "een".
    EXPECT_EQ(tokens[2].normalized, QStringLiteral("één"));
    // The range points into the original text and not into the normalized word, so a caller can
    // cut or replace there. "én" starts at index 5, after "IJs, ", and is 2 long.
    EXPECT_EQ(text.mid(tokens[1].range.start, tokens[1].range.length()), QStringLiteral("én"));
}
