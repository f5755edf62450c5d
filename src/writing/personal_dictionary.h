#pragma once

// The user's own terms: the spelling that must appear in a text and the forms in which the
// speech recogniser tends to write it. Everything here is a plain value or a pure function; the
// list itself lives in PersonalDictionaryStore.

#include "writing/text_kit.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace klarinto {

enum class PersonalDictionaryCategory { name, brand, acronym, term };
inline constexpr std::array kAllPersonalDictionaryCategories{
    PersonalDictionaryCategory::name, PersonalDictionaryCategory::brand, PersonalDictionaryCategory::acronym,
    PersonalDictionaryCategory::term};
QString rawValue(PersonalDictionaryCategory category);
std::optional<PersonalDictionaryCategory> personalDictionaryCategoryFromRawValue(QStringView raw);
// The Dutch title the views show ("Naam", "Merk", "Afkorting", "Vakterm").
QString title(PersonalDictionaryCategory category);

enum class PersonalDictionaryOrigin { manual, confirmedSuggestion };
QString rawValue(PersonalDictionaryOrigin origin);
std::optional<PersonalDictionaryOrigin> personalDictionaryOriginFromRawValue(QStringView raw);

inline constexpr qsizetype kMaximumPreferredSpellingLength = 80; // characters, after trimming
inline constexpr qsizetype kMaximumSpokenFormLength = 120;       // characters, after trimming
inline constexpr qsizetype kMaximumSpokenFormsPerEntry = 12;
inline constexpr qsizetype kMaximumImportedEntries = 500;

struct PersonalDictionaryEntry {
    QUuid id;
    QString preferredSpelling;
    QStringList spokenForms;
    PersonalDictionaryCategory category = PersonalDictionaryCategory::term;
    bool isEnabled = true;
    PersonalDictionaryOrigin origin = PersonalDictionaryOrigin::manual;

    friend bool operator==(const PersonalDictionaryEntry &, const PersonalDictionaryEntry &) = default;

    // The copy every stored entry must be: spelling trimmed (1 to 80 characters, else nothing),
    // spoken forms trimmed, blank, over-long and fold-equal repeats dropped, at most 12 kept.
    std::optional<PersonalDictionaryEntry> sanitized() const;
};

using PersonalDictionaryEntries = QList<PersonalDictionaryEntry>;

// Every entry sanitised, the rejected ones dropped, in the given order: what a load keeps.
PersonalDictionaryEntries sanitizedEntries(const PersonalDictionaryEntries &entries);

// Stable sort by preferred spelling, ignoring case, collated for the user's current locale.
void sortIntoDictionaryOrder(PersonalDictionaryEntries &entries);

// The word-level matcher: every spoken form of every enabled entry that stands in a text as a
// sequence of whole words (compared in folded form) is replaced by the entry's spelling.
//
// Preparing tokenises every spoken form; do it once per change of the dictionary, not per text:
// matching a prepared dictionary is then linear in the text, whatever the dictionary's size.
// A prepared dictionary is immutable; copies share it, on any thread.
class PersonalDictionaryMatcher
{
public:
    struct Edit {
        text::TextRange range; // from the start of the first matched word to the end of the last
        QString replacement;
        friend bool operator==(const Edit &, const Edit &) = default;
    };

    PersonalDictionaryMatcher(); // matches nothing
    // entries in store order; disabled entries are ignored.
    explicit PersonalDictionaryMatcher(const PersonalDictionaryEntries &entries);

    bool isEmpty() const;
    // In ascending order, never overlapping.
    std::vector<Edit> edits(const QString &text) const;
    QString apply(const QString &text) const;

private:
    struct Words;
    std::shared_ptr<const Words> m_words;
};

// The matcher for one call, preparing the entries each time: for a single correction or a test.
class PersonalDictionaryProcessor
{
public:
    using Edit = PersonalDictionaryMatcher::Edit;

    static std::vector<Edit> edits(const QString &text, const PersonalDictionaryEntries &entries);
    static QString applyEntries(const QString &text, const PersonalDictionaryEntries &entries);
    // text with one correction applied as a temporary entry; nothing when either form is blank
    // or the text does not change.
    static std::optional<QString> previewCorrection(const QString &heard, const QString &preferred,
                                                    PersonalDictionaryCategory category, const QString &text);
};

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::PersonalDictionaryEntry)
