/*
 * Checks the text rules of DutchTranscriptFormatter by feeding them small Dutch samples and
 * comparing the result exactly. The MechanicalPass tests call one rule at a time on a single
 * string, while the SegmentAssembly test calls assembleSegmentTexts on a whole list, where an
 * ellipsis at the end of one segment is judged by what the next ones hold. No state passes between
 * the tests, so they can run in any order. Many rows expect their input back unchanged; these mark
 * where a rule has to stop, and matter as much as the rows that change.
 */
#include "writing/dutch_transcript_formatter.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

using klarinto::DutchTranscriptFormatter;

TEST(MechanicalPass, RemovesControlAndFormatCharactersButKeepsTabsAndLineFeeds)
{
    // In each row the first string is the input and the second the expected output. CRLF loses
    // only its carriage return, so the line break survives. The zero-width joiner, soft hyphen,
    // byte order mark and direction override vanish without leaving a space. U+0085 goes as a C1
    // control, but the emoji must stay whole, although QString stores it as two code units.
    expectRows(DutchTranscriptFormatter::removeControlCharacters,
               {
                   {QString(), QString()},
                   {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\nb\tc")},
                   {QStringLiteral("zero\u200Dwidth\u00ADsoft\uFEFF\u202E"), QStringLiteral("zerowidthsoft")},
                   {QStringLiteral("\u0085C1 \U0001F600"), QStringLiteral("C1 \U0001F600")},
               });
}

TEST(MechanicalPass, CutsTrailingAsterisksOnlyAfterASentenceEnd)
{
    // The cut needs a sentence end, then whitespace, then at least three asterisks running to the
    // end of the text. "Tot morgen.***" lacks the whitespace, "Klaar. **" has too few asterisks
    // and "Klaar. *** nog" goes on after them, so all three stay as they are. When the cut
    // applies, the whitespace on both sides of the asterisks goes too, tabs included.
    expectRows(DutchTranscriptFormatter::removeTrailingAsterisks,
               {
                   {QStringLiteral("Tot morgen. ***"), QStringLiteral("Tot morgen.")},
                   {QStringLiteral("Klaar?\t**** \t"), QStringLiteral("Klaar?")},
                   {QStringLiteral("Tot morgen.***"), QStringLiteral("Tot morgen.***")},
                   {QStringLiteral("Tot morgen ***"), QStringLiteral("Tot morgen ***")},
                   {QStringLiteral("Klaar. **"), QStringLiteral("Klaar. **")},
                   {QStringLiteral("***"), QStringLiteral("***")},
                   {QStringLiteral(" ***"), QStringLiteral(" ***")},
                   {QStringLiteral("Klaar. *** nog"), QStringLiteral("Klaar. *** nog")},
                   {QString(), QString()},
               });
}

TEST(MechanicalPass, NormalizesEllipses)
{
    // A run is a single … or three or more dots; two dots are left alone. What follows decides: a
    // capital, a digit or the end of the text leaves one period, a lowercase word or an emoji
    // leaves only a space, and a comma swallows the run. After an abbreviation such as "bijv" or
    // "d.w.z" the period stays even before a lowercase word. Web addresses, mail addresses and
    // number ranges keep their dots, so "12...15" is untouched while "12... 15", split by a space,
    // becomes "12. 15".
    expectRows(DutchTranscriptFormatter::normalizeEllipses,
               {
                   {QString(), QString()},
                   {QStringLiteral("Ik dacht..."), QStringLiteral("Ik dacht.")},
                   {QStringLiteral("Ik dacht…"), QStringLiteral("Ik dacht.")},
                   {QStringLiteral("Het was.. raar"), QStringLiteral("Het was.. raar")},
                   {QStringLiteral("Het was.... raar"), QStringLiteral("Het was raar")},
                   {QStringLiteral("Ik twijfelde... Toen"), QStringLiteral("Ik twijfelde. Toen")},
                   {QStringLiteral("(zie hieronder...)"), QStringLiteral("(zie hieronder).")},
                   {QStringLiteral("Hij zei \"kom...\" Toen"), QStringLiteral("Hij zei \"kom.\" Toen")},
                   {QStringLiteral("ik dacht... misschien"), QStringLiteral("ik dacht misschien")},
                   {QStringLiteral("ik dacht...misschien"), QStringLiteral("ik dacht misschien")},
                   {QStringLiteral("ik ... ga"), QStringLiteral("ik ga")},
                   {QStringLiteral("wacht...,"), QStringLiteral("wacht,")},
                   {QStringLiteral("Bijv... de buren"), QStringLiteral("Bijv. de buren")},
                   {QStringLiteral("d.w.z... dat"), QStringLiteral("d.w.z. dat")},
                   {QStringLiteral("(bijv… de buren"), QStringLiteral("(bijv. de buren")},
                   {QStringLiteral("zie https://a.nl/x...y"), QStringLiteral("zie https://a.nl/x...y")},
                   {QStringLiteral("zie www.a...b"), QStringLiteral("zie www.a...b")},
                   {QStringLiteral("mail jan...de@a.nl"), QStringLiteral("mail jan...de@a.nl")},
                   {QStringLiteral("12...15"), QStringLiteral("12...15")},
                   // Many runs in one word are each judged by the whole word.
                   {QStringLiteral("1…2…3…4 en a…b…c"), QStringLiteral("1…2…3…4 en a b c")},
                   {QStringLiteral("mail jan...de...x@a.nl"), QStringLiteral("mail jan...de...x@a.nl")},
                   {QStringLiteral("a … B … C"), QStringLiteral("a. B. C")},
                   {QStringLiteral("€3…4,"), QStringLiteral("€3…4,")},
                   {QStringLiteral("\u0663...\u0664"), QStringLiteral("\u0663...\u0664")},
                   {QStringLiteral("12... 15"), QStringLiteral("12. 15")},
                   {QStringLiteral("... Hallo"), QStringLiteral(". Hallo")},
                   {QStringLiteral("Dus... Één"), QStringLiteral("Dus. Één")},
                   {QStringLiteral("Dus... e\u0301en"), QStringLiteral("Dus e\u0301en")},
                   {QStringLiteral("Dus... \U0001F600"), QStringLiteral("Dus \U0001F600")},
                   // A dot carrying a combining mark is no part of a run.
                   {QStringLiteral("a...\u0301 b"), QStringLiteral("a...\u0301 b")},
                   {QStringLiteral("ja..…nee"), QStringLiteral("ja.. nee")},
               });
}

TEST(MechanicalPass, JoinsTheSplitParticiple)
{
    // The pair is joined only as two whole words, across any of the whitespace shown, a line feed
    // included. A doubled prefix collapses, so "Ge gecontroleerd." gives "Gecontroleerd." with its
    // capital kept. Accented letters count as part of a word, which is why "ége controleerd"
    // stays, and so does a combining mark after the final d. All-capital "GE" is not matched.
    expectRows(DutchTranscriptFormatter::joinSplitParticiple,
               {
                   {QStringLiteral("Het is ge controleerd"), QStringLiteral("Het is gecontroleerd")},
                   {QStringLiteral("Ge gecontroleerd."), QStringLiteral("Gecontroleerd.")},
                   {QStringLiteral("ge  controleerd. ge\ncontroleerd"), QStringLiteral("gecontroleerd. gecontroleerd")},
                   {QStringLiteral("age controleerd"), QStringLiteral("age controleerd")},
                   {QStringLiteral("ge controleerder"), QStringLiteral("ge controleerder")},
                   {QStringLiteral("ge controleerde"), QStringLiteral("ge controleerde")},
                   {QStringLiteral("GE controleerd"), QStringLiteral("GE controleerd")},
                   {QStringLiteral("ége controleerd"), QStringLiteral("ége controleerd")},
                   {QStringLiteral("ge controleerd\u0301"), QStringLiteral("ge controleerd\u0301")},
                   {QStringLiteral("ge"), QStringLiteral("ge")},
               });
}

TEST(MechanicalPass, SplitsVrijnemenKeepingItsCase)
{
    // Three case patterns come out: leading capital, all capitals and lowercase. A mix that fits
    // none of them, such as "vRIJNEMEN", falls back to lowercase "vrij nemen". Longer words are
    // left alone, also when the extra letter in front is a non-ASCII one like á.
    expectRows(DutchTranscriptFormatter::splitVrijNemen,
               {
                   {QStringLiteral("Vrijnemen"), QStringLiteral("Vrij nemen")},
                   {QStringLiteral("VRIJNEMEN"), QStringLiteral("VRIJ NEMEN")},
                   {QStringLiteral("ik wil vrijnemen, echt vrijnemen."),
                    QStringLiteral("ik wil vrij nemen, echt vrij nemen.")},
                   {QStringLiteral("vrijnemende"), QStringLiteral("vrijnemende")},
                   {QStringLiteral("ávrijnemen"), QStringLiteral("ávrijnemen")},
                   {QStringLiteral("vRIJNEMEN"), QStringLiteral("vrij nemen")},
               });
}

// The single-string rule can't see past the end of its text, so a closing ellipsis there always
// becomes a period. Here the next segment can overrule that: "dat het klopt" starts in lowercase,
// so the period before it disappears.
TEST(SegmentAssembly, ResolvesEllipsesAcrossSegmentBoundaries)
{
    // Both sides are lists because the result can be shorter than the input: a segment whose whole
    // text is carried back to the one before it drops out.
    struct Case {
        QStringList segments;
        QStringList expected;
    };
    // Closing punctuation at the start of a segment moves back to the ellipsis before it, and the
    // space after it is dropped: "Ja..." and ", precies" become "Ja," and "precies". A period that
    // is still needed lands after a bracket but before a closing quote, as in "kom).”". A segment
    // of only spaces holds no next word, so the ellipsis before it ends as a period and the blank
    // segment itself stays in the list.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral(" Ik dacht... ")}, {QStringLiteral(" Ik dacht. ")}},
        {{QStringLiteral("Ik wilde zeggen..."), QStringLiteral("Dat het klopt")},
         {QStringLiteral("Ik wilde zeggen."), QStringLiteral("Dat het klopt")}},
        {{QStringLiteral("Ik wilde zeggen..."), QStringLiteral("dat het klopt")},
         {QStringLiteral("Ik wilde zeggen"), QStringLiteral("dat het klopt")}},
        {{QStringLiteral("Ik wilde zeggen..."), QStringLiteral("?")}, {QStringLiteral("Ik wilde zeggen?")}},
        {{QStringLiteral("Ik wilde zeggen… "), QStringLiteral("  ")},
         {QStringLiteral("Ik wilde zeggen."), QStringLiteral("  ")}},
        {{QStringLiteral("Zie bijv..."), QStringLiteral("de buren")},
         {QStringLiteral("Zie bijv."), QStringLiteral("de buren")}},
        {{QStringLiteral("Ja..."), QStringLiteral(", precies")}, {QStringLiteral("Ja,"), QStringLiteral("precies")}},
        {{QStringLiteral("Ja..."), QStringLiteral(",")}, {QStringLiteral("Ja,")}},
        {{QStringLiteral("Hij zei ja..."), QStringLiteral(", maar hij twijfelde")},
         {QStringLiteral("Hij zei ja,"), QStringLiteral("maar hij twijfelde")}},
        {{QStringLiteral("(zie de bijlage..."), QStringLiteral(") Daarna")},
         {QStringLiteral("(zie de bijlage)."), QStringLiteral("Daarna")}},
        {{QStringLiteral("Hij riep „kom..."), QStringLiteral("” en liep weg")},
         {QStringLiteral("Hij riep „kom”"), QStringLiteral("en liep weg")}},
        {{QStringLiteral("Hij riep „kom..."), QStringLiteral(")” Toen")},
         {QStringLiteral("Hij riep „kom).”"), QStringLiteral("Toen")}},
        // Punctuation is carried back only after an ellipsis.
        {{QStringLiteral("Ja"), QStringLiteral(", precies")}, {QStringLiteral("Ja"), QStringLiteral(", precies")}},
        // A bracket-only segment looks ahead into the following segments for the next word.
        {{QStringLiteral("(ja..."), QStringLiteral(")"), QStringLiteral("Toen")},
         {QStringLiteral("(ja)."), QStringLiteral("Toen")}},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and the joined input tells which
    // case failed, with a bar at each segment boundary.
    for (const Case &c : cases)
        EXPECT_EQ(DutchTranscriptFormatter::assembleSegmentTexts(c.segments), c.expected)
            << c.segments.join(u'|').toStdString();
}
