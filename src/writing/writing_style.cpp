/*
 * Converts writing style levels to the strings they are persisted as, and back. Reading compares
 * the input with what writing would produce for each level, so a single switch defines both
 * directions.
 */
#include "writing/writing_style.h"

namespace klarinto {

QString rawValue(WritingStyleLevel style)
{
    switch (style) {
    case WritingStyleLevel::exact:
        return QStringLiteral("exact");
    case WritingStyleLevel::light:
        return QStringLiteral("light");
    case WritingStyleLevel::polished:
        return QStringLiteral("polished");
    case WritingStyleLevel::readyToWrite:
        return QStringLiteral("readyToWrite");
    }
    return {};
}

std::optional<WritingStyleLevel> writingStyleLevelFromRawValue(QStringView raw)
{
    // A level left out of kAllWritingStyleLevels would still be written, but never recognised when
    // read.
    for (WritingStyleLevel style : kAllWritingStyleLevels)
        if (raw == rawValue(style)) return style;
    return std::nullopt;
}

WritingStyleLevel writingStyleLevelFromStoredValue(const std::optional<QString> &stored)
{
    if (!stored) return kDefaultWritingStyleLevel;
    return writingStyleLevelFromRawValue(*stored).value_or(kDefaultWritingStyleLevel);
}

} // namespace klarinto
