#pragma once

#include "writing/rewrite_analyzers.h"

#include <QString>

#include <array>
#include <optional>

namespace klarinto {

// How far a dictation is cleaned up; persisted under "writingStyleLevel" as its raw value.
enum class WritingStyleLevel { exact, light, polished, readyToWrite };
inline constexpr std::array kAllWritingStyleLevels{WritingStyleLevel::exact, WritingStyleLevel::light,
                                                   WritingStyleLevel::polished, WritingStyleLevel::readyToWrite};
inline constexpr char kWritingStyleLevelKey[] = "writingStyleLevel";
inline constexpr WritingStyleLevel kDefaultWritingStyleLevel = WritingStyleLevel::polished;

QString rawValue(WritingStyleLevel style);
// Exactly the four raw values, case-sensitive.
std::optional<WritingStyleLevel> writingStyleLevelFromRawValue(QStringView raw);
// What every reader of the setting uses: a missing or unknown value is polished.
WritingStyleLevel writingStyleLevelFromStoredValue(const std::optional<QString> &stored);

// The text of the latest dictation at each stage.
struct DictationTextState {
    QString rawTranscript;
    QString safeBaseText;
    std::optional<QString> modelCandidate;
    std::optional<TextChangeClassification> modelCandidateClassification;
    QString insertedText; // empty until a delivery succeeds

    friend bool operator==(const DictationTextState &, const DictationTextState &) = default;
};

} // namespace klarinto
