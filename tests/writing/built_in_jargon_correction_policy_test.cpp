/*
 * Checks the built-in rules that repair misheard jargon, first as tables and then by their effect
 * on text. The table test proves that the regexes compile and that the numbers of rules and groups
 * are as expected. The other tests send text through corrected, which chains the base rules and
 * the contextual step, so a row shows the combined result and not that of one rule. Rows whose
 * text must stay the same matter as much as the repairs, because many of the misheard forms are
 * ordinary Dutch words.
 */
#include "writing/built_in_jargon_correction_policy.h"

#include "rule_rows.h"

#include <gtest/gtest.h>

using klarinto::BuiltInJargonCorrectionPolicy;

namespace {

// As the writing pipeline runs them: the base rules, then the contextual rules.
QString corrected(const QString &text)
{
    // The inner call runs first, so the contextual step sees text the base rules have already
    // repaired. The unconditional rules are not passed in here.
    return BuiltInJargonCorrectionPolicy::applyContextualRules(
        BuiltInJargonCorrectionPolicy::applyRules(BuiltInJargonCorrectionPolicy::baseRules(), text));
}

void expectCompiled(const std::vector<BuiltInJargonCorrectionPolicy::Rule> &rules)
{
    // The failure message prints the rule's source pattern, because the loop gives no other hint
    // which rule is broken.
    for (const auto &rule : rules) EXPECT_TRUE(rule.regex.isValid()) << rule.pattern.toStdString();
}

} // namespace

TEST(BuiltInJargonRules, TablesHoldEveryRuleAndAllCompile)
{
    EXPECT_EQ(BuiltInJargonCorrectionPolicy::baseRules().size(), 36u);
    EXPECT_EQ(BuiltInJargonCorrectionPolicy::unconditionalRules().size(), 3u);
    // A wrong group count ends the test here, while the two counts above merely report and go on.
    ASSERT_EQ(BuiltInJargonCorrectionPolicy::contextualGroups().size(), 28u);
    expectCompiled(BuiltInJargonCorrectionPolicy::baseRules());
    expectCompiled(BuiltInJargonCorrectionPolicy::unconditionalRules());
    size_t groupRules = 0;
    for (const auto &group : BuiltInJargonCorrectionPolicy::contextualGroups()) {
        // A group opens on its keywords, so one without keywords would hold rules that no text can
        // reach.
        EXPECT_FALSE(group.keywords.isEmpty());
        EXPECT_FALSE(group.rules.empty());
        expectCompiled(group.rules);
        groupRules += group.rules.size();
    }
    // The sum catches a rule added to or lost from a group, which the group count cannot show: 28
    // groups with at least one rule each leave 11 of the 39 as extra rules.
    EXPECT_EQ(groupRules, 39u);
}

TEST(BuiltInJargonRules, BaseAndUnconditionalRules)
{
    // Casing follows the input for three forms of "moedboard", while the mixed "MoedBoard" is left
    // alone. Words inside addresses, paths and file names stay, as with "@lofable" and
    // "lofable.txt". "cloud" needs a cue such as "code", a comma after it or "vraag ... om", so
    // "de cloud is traag" survives. The last row has no subject that opens a group; the same "div"
    // and "hoek" do change in the next test.
    expectRows(
        corrected,
        {
            {QStringLiteral("Moedboard, MOEDBOARD, moedboard, MoedBoard"),
             QStringLiteral("Moodboard, MOODBOARD, moodboard, MoedBoard")},
            {QStringLiteral("Bepaalen en bepaalen"), QStringLiteral("Bepalen en bepalen")},
            {QStringLiteral("Ik heb de sexy en cloud design aangepast"),
             QStringLiteral("Ik heb de sectie in Claude Design aangepast")},
            {QStringLiteral("open klaat design"), QStringLiteral("open Claude design")},
            {QStringLiteral("Vraag het klaat."), QStringLiteral("Vraag het Claude.")},
            {QStringLiteral("Ik werk met lofable."), QStringLiteral("Ik werk met Lovable.")},
            {QStringLiteral("@lofable /lofable lofable.txt lofable-app"),
             QStringLiteral("@lofable /lofable lofable.txt lofable-app")},
            {QStringLiteral("mail sexy@voorbeeld.nl"), QStringLiteral("mail sexy@voorbeeld.nl")},
            {QStringLiteral("c-tink doe funnel en see thing do-funnel"),
             QStringLiteral("See-Think-Do-funnel en See-Think-Do-funnel")},
            {QStringLiteral("De USB’s van Entropic"), QStringLiteral("De USP's van Anthropic")},
            {QStringLiteral("kave lin, Kave-lin en KAVE  LIN"), QStringLiteral("Kavelin, Kavelin en Kavelin")},
            {QStringLiteral("de kavel in en kavelingen"), QStringLiteral("de kavel in en kavelingen")},
            {QStringLiteral("start cloud code"), QStringLiteral("start Claude Code")},
            {QStringLiteral("cloud, schrijf een mail"), QStringLiteral("Claude, schrijf een mail")},
            {QStringLiteral("Vertel cloud om de tekst te verbeteren"),
             QStringLiteral("Vertel Claude om de tekst te verbeteren")},
            {QStringLiteral("vraag cloud om een samenvatting"), QStringLiteral("vraag Claude om een samenvatting")},
            {QStringLiteral("de cloud is traag"), QStringLiteral("de cloud is traag")},
            {QStringLiteral("de div bij de hoek"), QStringLiteral("de div bij de hoek")},
        });
}

TEST(BuiltInJargonRules, GroupsRunOnlyWhenTheTextMentionsTheirSubject)
{
    // Folding case, accents and width serves the keyword search alone: "dáshboard" and the wide
    // "ＣＴＡ" open their groups yet come out as they went in. The order of the groups is part of the
    // behaviour. In the "VTEST" row "types  script" has two spaces, unlike the earlier row with
    // one, so the TypeScript repair depends on "Vitest" having been written first.
    expectRows(corrected,
               {
                   {QStringLiteral("In de pull request staat een div bij de hoek"),
                    QStringLiteral("In de pull request staat een diff bij de hook")},
                   // Keywords are plain substrings, ignoring case, diacritics and width.
                   {QStringLiteral("Een reactie over Loverbom"), QStringLiteral("Een reactie over Lovable")},
                   {QStringLiteral("Het dáshboard in Lucas Studio"), QStringLiteral("Het dáshboard in Looker Studio")},
                   {QStringLiteral("ＣＴＡ boven de volt"), QStringLiteral("ＣＴＡ boven de fold")},
                   // A keyword that the group's own rule repairs opens the group.
                   {QStringLiteral("schrijf het in types script"), QStringLiteral("schrijf het in TypeScript")},
                   // Both groups that share "React" run.
                   {QStringLiteral("React met Loverbom en Portcrest"), QStringLiteral("React met Lovable en Postgres")},
                   // A group sees the text as earlier groups left it: "Vitest" then opens the TypeScript group.
                   {QStringLiteral("unit test met VTEST in types  script"),
                    QStringLiteral("unit test met Vitest in TypeScript")},
                   {QStringLiteral("environment variables in a .env file en .nv-file"),
                    QStringLiteral("environment variables in een dotenv-file en dotenv-file")},
                   {QStringLiteral("Veel watch time: de hoek moet beter"),
                    QStringLiteral("Veel watch time: de hook moet beter")},
               });
}
