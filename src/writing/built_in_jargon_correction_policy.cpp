/*
 * Repairs misheard jargon by running ordered tables of regular expressions over a text. applyRules
 * is the shared engine: it chains the rules of one table. applyContextualRules uses it first for
 * the unconditional table and then for each group of which a keyword occurs in the current text,
 * so a repair made early can switch on a later group. It does not run baseRules, which a caller
 * has to pass to applyRules beforehand. The tables are function-local statics, built on first use
 * and constant afterwards, and their order is part of their meaning.
 */
#include "writing/built_in_jargon_correction_policy.h"

namespace klarinto {

using Rule = BuiltInJargonCorrectionPolicy::Rule;
using RuleGroup = BuiltInJargonCorrectionPolicy::RuleGroup;

// Members are initialised in the order of their declaration, so pattern must stay declared before
// regex, which is compiled from it. The literals are read as UTF-8 because some patterns hold
// characters outside ASCII, such as the curly apostrophe.
BuiltInJargonCorrectionPolicy::Rule::Rule(const char *m_pattern, const char *m_replacement)
    : pattern(QString::fromUtf8(m_pattern)), replacement(QString::fromUtf8(m_replacement)), regex(pattern)
{}

// Order matters where one rule's words occur inside another's: the long phrase starting with "sexy
// en" has to precede the rule for "sexy" alone, which would otherwise rewrite its first word and
// stop the phrase from matching.
const std::vector<Rule> &BuiltInJargonCorrectionPolicy::baseRules()
{
    // Many rules for a single word carry the same guards on both sides, which keep them out of
    // addresses, paths and hyphenated compounds. The last guard refuses a dot only when a letter
    // or digit follows: "sexy." at the end of a sentence is replaced, "sexy.nl" is not. Rules
    // without "(?i)" come in sets of three, because a fixed replacement cannot copy the case of
    // its match: "Moedboard" needs its own rule to become "Moodboard".
    static const std::vector<Rule> rules = {
        {R"re((?i)\b(?:(?:C[- ]?Tink|Cthink)[ -]+(?:Doe|Do|Duo)|C[- ]?Tank[ -]+toe|see[ -]+thing[ -]+do)[ -]?funnel\b)re",
         "See-Think-Do-funnel"},
        {R"re((?i)\bFigma[ -]+vuil\b)re", "Figma-file"},
        {R"re((?i)\bsegmenten[ -]+het[ -]+control\b)re", "segmented control"},
        {R"re((?i)\bsexy[ -]+en[ -]+cloud[ -]+design\b)re", "sectie in Claude Design"},
        {R"re((?i)\blinkcode[ -]+connect\b)re", "link Code Connect"},
        {R"re((?i)\bboeteklausule\b)re", "boeteclausule"},
        {R"re((?i)\bconsiderance\b)re", "considerans"},
        {R"re((?i)\b(?:webboek|webhoek)[ -]+van[ -]+Striped\b)re", "webhook van Stripe"},
        {R"re((?i)\bbet[ -]?link[ -]+analyse\b)re", "backlink-analyse"},
        {R"re((?i)\bcrawl[ -]+out[ -]+screaming[ -]+frog\b)re", "crawl uit Screaming Frog"},
        {R"re((?i)\bview[ -]+only[ -]+(?:richter|richting)\b)re", "view-only-rechten"},
        {R"re((?i)\b(?:explore|exploiteer)[ -]+de[ -]+style[ -]+guide[ -]+als[ -]+pdf\b)re",
         "Exporteer de styleguide als PDF"},
        {R"re(\bMOEDBOARD\b)re", "MOODBOARD"},
        {R"re(\bMoedboard\b)re", "Moodboard"},
        {R"re(\bmoedboard\b)re", "moodboard"},
        {R"re(\bBEPAALEN\b)re", "BEPALEN"},
        {R"re(\bBepaalen\b)re", "Bepalen"},
        {R"re(\bbepaalen\b)re", "bepalen"},
        // The recogniser splits the name into two words that never occur as such in Dutch.
        {R"re((?i)\bkave[ -]+lin\b)re", "Kavelin"},
        {R"re((?i)(?<![@/._-])\bclad[ -]?code\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Claude Code"},
        {R"re((?i)\b(open|start|gebruik)[ ]+Klaat[ -]+design\b)re", "$1 Claude design"},
        {R"re((?i)\b(?:APFY|Epify)\b)re", "APIFY"},
        {R"re((?i)(?<![@/._-])\bAPFive\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "APIFY"},
        {R"re((?i)\bSubabase\b)re", "Supabase"},
        {R"re((?i)(?<![@/._-])\bSubhubbase\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Supabase"},
        {R"re((?i)(?<![@/._-])\blofable\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Lovable"},
        {R"re((?i)(?<![@/._-])\bKlarinta\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Klarinto"},
        {R"re((?i)(?<![@/._-])\bSuburbase\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Supabase"},
        {R"re((?i)(?<![@/._-])\b(?:Superbase|sub[ -]+base)\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Supabase"},
        {R"re((?i)(?<![@/._-])\b(?:Superbass|sub[ -]+a[ -]+base)\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Supabase"},
        {R"re((?i)(?<![@/._-])\bUSB['’]s\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "USP's"},
        {R"re((?i)(?<![@/._-])\bEntropic\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Anthropic"},
        {R"re((?i)(?<![@/._-])\bsexy\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "sectie"},
        {R"re((?i)(?<![@/._-])\b(?:klad|klaat)\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Claude"},
        {R"re((?i)(?<![@/._-])\bhoffert\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "hovert"},
        {R"re((?i)(?<![@/._-])\bhuissteldocument\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Huisstijl-document"},
    };
    return rules;
}

const std::vector<Rule> &BuiltInJargonCorrectionPolicy::unconditionalRules()
{
    // "cloud" is also an ordinary word, so these rules ask for evidence beside it: "code" after
    // it, a comma and a command, or "vraag" or "vertel" before it and a task after "om". Thus
    // "cloud, schrijf een tekst" is changed and "de cloud is traag" is not. The lookaheads only
    // test the text that follows, which therefore stays as it is, while "$1" puts the verb back.
    static const std::vector<Rule> rules = {
        {R"re((?i)(?<![@/._-])\bcloud[ -]+code\b(?![\p{L}\p{N}@/_-]|\.[\p{L}\p{N}]))re", "Claude Code"},
        {R"re((?i)(?<![@/._-])\bcloud(?=,\s*(?:schrijf|maak|verbeter|analyseer|beantwoord|genereer|bedenk|vat\s+samen|leg\s+uit|help)\b))re",
         "Claude"},
        {R"re((?i)\b(vraag|vertel)\s+cloud(?=\s+om\s+(?:(?:deze|dit|de|het|mijn|een)\s+)?(?:prompt|tekst|analyse|samenvatting|uitleg|advies|code)\b))re",
         "$1 Claude"},
    };
    return rules;
}

// Holds repairs that would do harm in general text: "kopie", "hoek" and "div" are left alone
// unless a keyword shows that the subject fits. One keyword is enough, and several groups may run
// on the same text, as some keywords appear in more than one group.
const std::vector<RuleGroup> &BuiltInJargonCorrectionPolicy::contextualGroups()
{
    // Gives the brace lists in the table their types, and moves both into the group instead of
    // copying them once more.
    auto group = [](QStringList keywords, std::vector<Rule> rules) {
        return RuleGroup{std::move(keywords), std::move(rules)};
    };
    // Keywords may be stems: "typograf" covers "typografie" and "typografisch". The order of
    // groups counts, since the group for "unit test" can write a word that is a keyword of the
    // later group for "types script". Order counts inside a group too: the dotenv rule with an
    // article comes before the bare one, so that "a .env file" becomes "een dotenv-file"; the
    // other way round, "a" would remain.
    static const std::vector<RuleGroup> groups = {
        group({"Figma", "WCAG", "typograf", "secundaire knop"}, {{R"re((?i)\bfront[ -]+weight\b)re", "font weight"}}),
        group({"call to action", "heading", "skeleton loaders"}, {{R"re((?i)\bempty[ -]+stage\b)re", "empty state"}}),
        group({"edge cases", "unit test", "unit tests", "test met"},
              {{R"re((?i)\b(?:VTEST|FITEST|FITES|fightest|fighters)\b)re", "Vitest"}}),
        group({"campagne"},
              {{R"re((?i)\b(?:Advance|Advantis|Advantage)[ -]+Plus[ -]+campagne\b)re", "Advantage+-campagne"}}),
        group({"abandoned", "click to open", "suppression list"},
              {{R"re((?i)\b(?:Clavio|Klavio)\b)re", "Klaviyo"}, {R"re((?i)\bbouncers\b)re", "bounces"}}),
        group({"rapportage", "dashboard"}, {{R"re((?i)\bLucas Studio\b)re", "Looker Studio"}}),
        group({"tone of voice", "content kalender", "contentkalender"},
              {{R"re((?i)\b(?:Metricall|metric[ -]+cool|Magic[ -]+Goal|Merchikool)\b)re", "Metricool"}}),
        group({"React", "Tailwind"}, {{R"re((?i)\bLoverbom\b)re", "Lovable"}}),
        group({"deployen", "developpen", "build-step", "build-stap"},
              {{R"re((?i)\b(?:FirstSoul|Versal|Vursal|versl)\b)re", "Vercel"}}),
        group({"async", "try-catch", "stateless"}, {{R"re((?i)\bDeze prom gaat\b)re", "Deze prompt gaat"}}),
        group({"Vitest", "TypeScript", "types script", "types-script"},
              {{R"re((?i)\btypes[ -]+script\b)re", "TypeScript"}}),
        group({"OAuth", "callback URL", "redirect URL"}, {{R"re((?i)\bcourse instellingen\b)re", "CORS-instellingen"}}),
        group({"LLM", "vector database", "reranking"},
              {{R"re((?i)\bRACHT\b)re", "RAG"}, {R"re((?i)\b(?:emettings|eminigd)\b)re", "embeddings"}}),
        group({"Human Interface Guidelines", "Sequoia"}, {{R"re((?i)\b(?:Epicon|app-icone)\b)re", "app-icoon"}}),
        group({"skeleton loaders", "heading"},
              {{R"re((?i)\b(?:houd|houdt)[ -]+koppie[ -]+onder\b)re", "houd de copy onder"}}),
        group({"sidebar"}, {{R"re((?i)\bsidebar[ -]+stickje\b)re", "sidebar sticky"}}),
        group({"watchtime", "watch time"}, {{R"re((?i)\bhoek(?=[ -]+moet)\b)re", "hook"}}),
        group({"hero-sectie", "hero-section", "CTA"}, {{R"re((?i)\bboven[ -]+de[ -]+volt\b)re", "boven de fold"},
                                                       {R"re((?i)\bkopie\b)re", "copy"},
                                                       {R"re((?i)\b(?:foul|voul)\b)re", "vouw"},
                                                       {R"re((?i)\bV[ -]+valt\b)re", "vouw valt"}}),
        group({"backlink analyse", "backlink-analyse"},
              {{R"re((?i)\bin[ -]+href\b)re", "in Ahrefs"}, {R"re((?i)\ba[ -]?refs?\b)re", "Ahrefs"}}),
        group({"carousels", "carrousels", "CPM"}, {{R"re((?i)\bCTL(?=[ -]+op[ -]+de[ -]+carou?ss?els)\b)re", "CTR"}}),
        group({"GTM", "conversie events", "conversie-events"},
              {{R"re((?i)\bGH4(?=[ -]+via[ -]+GTM)\b)re", "GA4"},
               {R"re((?i)\bpixel[ -]+dubbel[ -]+voert\b)re", "pixel dubbel vuurt"}}),
        group({"lead magnet", "B2B"}, {{R"re((?i)\bkost[ -]+per[ -]+lead\b)re", "cost per lead"}}),
        group({"environment variables"}, {{R"re((?i)\b(?:een|a)[ -]*\.(?:env|nv|n)[ -]*file\b)re", "een dotenv-file"},
                                          {R"re((?i)(?<![\p{L}\p{N}])\.(?:env|nv|n)[ -]*file\b)re", "dotenv-file"}}),
        group({"quality score", "ad reference", "landing page experience", "broad match"},
              {{R"re((?i)\bad[ -]+reference\b)re", "ad relevance"}, {R"re((?i)\bof[ -]+freight\b)re", "opvreet"}}),
        group({"pull request", "linting", "unit test", "unit tests", "ongebruikte import"},
              {{R"re((?i)\bdiv\b)re", "diff"}, {R"re((?i)\bhoek\b)re", "hook"}}),
        group({"React", "Tailwind", "frontend", "fronthead", "backend", "Postgres"},
              {{R"re((?i)\bPortcrest\b)re", "Postgres"}, {R"re((?i)\bfronthead\b)re", "frontend"}}),
        group({"node modules", "npm install", "peer-dependencies", "peer dependencies", "build-step", "build-stap"},
              {{R"re((?i)\bpage\.json\b)re", "package.json"}}),
        group({"paddings", "dev mode", "dev-mode"},
              {{R"re((?i)\bde[ -]+stage[ -]+en[ -]+de[ -]+responsive[ -]+gedrag\b)re",
                "de states en het responsive gedrag"}}),
    };
    return groups;
}

QString BuiltInJargonCorrectionPolicy::applyRules(const std::vector<Rule> &rules, const QString &text)
{
    QString current = text;
    // The table is walked once, so text written by one rule can be changed by rules further down
    // but not by earlier ones. An empty table returns the text unchanged.
    for (const Rule &rule : rules) current = rule.regex.replaceAll(current, rule.replacement);
    return current;
}

// Decides group by group, on the text as it stands at that moment, whether the rules may run.
// Folding the text is kept to a minimum: one folded copy serves all groups until one of them
// changes something.
QString BuiltInJargonCorrectionPolicy::applyContextualRules(const QString &text)
{
    // Runs parallel to contextualGroups(): entry i holds the keywords of group i, folded once for
    // all calls. The loop below relies on equal size and order.
    static const std::vector<QStringList> foldedKeywords = [] {
        std::vector<QStringList> all;
        for (const RuleGroup &group : contextualGroups()) {
            QStringList folded;
            for (const QString &keyword : group.keywords) folded.append(text::folded(keyword));
            all.push_back(folded);
        }
        return all;
    }();

    QString current = applyRules(unconditionalRules(), text);
    std::optional<text::FoldedText> foldedCurrent; // folded again only after a group changed the text
    for (size_t i = 0; i < contextualGroups().size(); ++i) {
        // Empty on the first round and after a change; otherwise the existing copy still matches
        // current.
        if (!foldedCurrent) foldedCurrent.emplace(current);
        // Both sides are folded, which makes the search ignore case and diacritics. It stops at
        // the first keyword found, and a group without keywords would never run.
        const bool mentioned =
            std::any_of(foldedKeywords[i].begin(), foldedKeywords[i].end(),
                        [&](const QString &keyword) { return foldedCurrent->findFoldedNeedle(keyword).has_value(); });
        if (!mentioned) continue;
        QString next = applyRules(contextualGroups()[i].rules, current);
        // A keyword may occur while no rule matches. Comparing the texts then spares a new
        // folding; after a real change the reset is needed, or later groups would search for their
        // keywords in the old text.
        if (next != current) {
            current = std::move(next);
            foldedCurrent.reset();
        }
    }
    return current;
}

} // namespace klarinto
