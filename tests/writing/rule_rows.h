#pragma once

// Table rows for the writing rules: an input and the text the rule must make of it.

#include <QString>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

struct RuleRow {
    QString input;
    QString expected;
};

template <typename Rule>
void expectRows(Rule &&rule, std::initializer_list<RuleRow> rows)
{
    for (const RuleRow &row : rows) EXPECT_EQ(rule(row.input), row.expected) << "input: " << row.input.toStdString();
}
