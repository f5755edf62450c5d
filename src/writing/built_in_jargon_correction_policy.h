#pragma once

#include "writing/text_kit.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace klarinto {

// Fixed repairs of English and product jargon that the recogniser mishears in Dutch speech.
// The tables are built into the program and compiled once; a user's own corrections belong in
// the personal dictionary. Pure; any thread.
class BuiltInJargonCorrectionPolicy
{
public:
    struct Rule {
        Rule(const char *pattern, const char *replacement);

        QString pattern;     // ICU syntax; "(?i)" at the start makes it case-insensitive
        QString replacement; // template: "$1" is the first group
        text::Regex regex;   // compiled once, shared
    };

    struct RuleGroup {
        QStringList keywords; // the group runs when one occurs (ignoring case and diacritics)
        std::vector<Rule> rules;
    };

    // Always run, first.
    static const std::vector<Rule> &baseRules();
    // Always run, after baseRules (through applyContextualRules).
    static const std::vector<Rule> &unconditionalRules();
    static const std::vector<RuleGroup> &contextualGroups();

    // Each rule, in order, replaces every match in the output of the rule before it.
    static QString applyRules(const std::vector<Rule> &rules, const QString &text);
    // unconditionalRules, then each group whose keyword occurs in the text as the groups
    // before it have left it.
    static QString applyContextualRules(const QString &text);
};

} // namespace klarinto
