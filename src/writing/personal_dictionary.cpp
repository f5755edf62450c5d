#include "writing/personal_dictionary.h"

#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace klarinto {

QString rawValue(PersonalDictionaryCategory category)
{
    switch (category) {
    case PersonalDictionaryCategory::name:
        return QStringLiteral("name");
    case PersonalDictionaryCategory::brand:
        return QStringLiteral("brand");
    case PersonalDictionaryCategory::acronym:
        return QStringLiteral("acronym");
    case PersonalDictionaryCategory::term:
        return QStringLiteral("term");
    }
    return {};
}

std::optional<PersonalDictionaryCategory> personalDictionaryCategoryFromRawValue(QStringView raw)
{
    for (PersonalDictionaryCategory category : kAllPersonalDictionaryCategories)
        if (raw == rawValue(category)) return category;
    return std::nullopt;
}

QString title(PersonalDictionaryCategory category)
{
    switch (category) {
    case PersonalDictionaryCategory::name:
        return QStringLiteral("Naam");
    case PersonalDictionaryCategory::brand:
        return QStringLiteral("Merk");
    case PersonalDictionaryCategory::acronym:
        return QStringLiteral("Afkorting");
    case PersonalDictionaryCategory::term:
        return QStringLiteral("Vakterm");
    }
    return {};
}

QString rawValue(PersonalDictionaryOrigin origin)
{
    return origin == PersonalDictionaryOrigin::manual ? QStringLiteral("manual")
                                                      : QStringLiteral("confirmedSuggestion");
}

std::optional<PersonalDictionaryOrigin> personalDictionaryOriginFromRawValue(QStringView raw)
{
    for (PersonalDictionaryOrigin origin :
         {PersonalDictionaryOrigin::manual, PersonalDictionaryOrigin::confirmedSuggestion})
        if (raw == rawValue(origin)) return origin;
    return std::nullopt;
}

std::optional<PersonalDictionaryEntry> PersonalDictionaryEntry::sanitized() const
{
    const QString spelling = text::trimmed(preferredSpelling);
    const qsizetype spellingLength = text::characterCount(spelling);
    if (spellingLength == 0 || spellingLength > kMaximumPreferredSpellingLength) return std::nullopt;

    QStringList keptForms;
    QStringList keptFolded;
    for (const QString &form : spokenForms) {
        const QString trimmedForm = text::trimmed(form);
        const qsizetype length = text::characterCount(trimmedForm);
        if (length == 0 || length > kMaximumSpokenFormLength) continue;
        const QString foldedForm = text::folded(trimmedForm);
        if (foldedForm.isEmpty() || keptFolded.contains(foldedForm)) continue;
        keptFolded.append(foldedForm);
        keptForms.append(trimmedForm);
    }
    if (keptForms.size() > kMaximumSpokenFormsPerEntry) keptForms.resize(kMaximumSpokenFormsPerEntry);

    PersonalDictionaryEntry result = *this;
    result.preferredSpelling = spelling;
    result.spokenForms = keptForms;
    return result;
}

PersonalDictionaryEntries sanitizedEntries(const PersonalDictionaryEntries &entries)
{
    PersonalDictionaryEntries result;
    result.reserve(entries.size());
    for (const PersonalDictionaryEntry &entry : entries)
        if (auto clean = entry.sanitized()) result.append(std::move(*clean));
    return result;
}

void sortIntoDictionaryOrder(PersonalDictionaryEntries &entries)
{
    // The user's locale may change while the program runs; sorting is rare, so collate afresh.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(QLocale::system().name().toUtf8().constData()), status));
    if (U_FAILURE(status) || !collator) {
        status = U_ZERO_ERROR;
        collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
            return text::lowerRoot(a.preferredSpelling) < text::lowerRoot(b.preferredSpelling);
        });
        return;
    }
    // Secondary strength: letters and accents count, case does not.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(text::icuView(a.preferredSpelling), text::icuView(b.preferredSpelling),
                                 compareStatus) == UCOL_LESS;
    });
}

// ---- Matching ------------------------------------------------------------------------------------

namespace {

struct Token {
    QString normalized; // folded
    text::TextRange range;
};

struct Variant {
    QStringList words; // folded
    qsizetype joinedLength = 0;
    QString replacement;
};

std::vector<Token> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    for (const text::TextRange &range : text::wordRanges(text))
        tokens.push_back({text::folded(text::textOf(text, range)), range});
    return tokens;
}

std::vector<Variant> makeVariants(const PersonalDictionaryEntries &entries)
{
    std::vector<Variant> variants;
    for (const PersonalDictionaryEntry &entry : entries) {
        if (!entry.isEnabled) continue;
        for (const QString &form : entry.spokenForms) {
            Variant variant;
            for (Token &token : tokenize(form)) variant.words.append(std::move(token.normalized));
            if (variant.words.isEmpty()) continue;
            variant.joinedLength = text::characterCount(variant.words.join(QString()));
            variant.replacement = entry.preferredSpelling;
            variants.push_back(std::move(variant));
        }
    }
    std::stable_sort(variants.begin(), variants.end(), [](const Variant &a, const Variant &b) {
        if (a.words.size() != b.words.size()) return a.words.size() > b.words.size();
        return a.joinedLength > b.joinedLength;
    });
    return variants;
}

} // namespace

std::vector<PersonalDictionaryProcessor::Edit> PersonalDictionaryProcessor::edits(
    const QString &text, const PersonalDictionaryEntries &entries)
{
    std::vector<Edit> result;
    const std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return result;
    const std::vector<Variant> variants = makeVariants(entries);
    if (variants.empty()) return result;

    size_t at = 0;
    while (at < tokens.size()) {
        const Variant *matched = nullptr;
        for (const Variant &variant : variants) {
            const size_t n = size_t(variant.words.size());
            if (tokens.size() - at < n) continue;
            bool equal = true;
            for (size_t i = 0; i < n && equal; ++i) equal = tokens[at + i].normalized == variant.words[qsizetype(i)];
            if (equal) {
                matched = &variant;
                break;
            }
        }
        if (!matched) {
            ++at;
            continue;
        }
        const size_t last = at + size_t(matched->words.size()) - 1;
        result.push_back({{tokens[at].range.start, tokens[last].range.end}, matched->replacement});
        at = last + 1;
    }
    return result;
}

QString PersonalDictionaryProcessor::applyEntries(const QString &text, const PersonalDictionaryEntries &entries)
{
    const std::vector<Edit> found = edits(text, entries);
    if (found.empty()) return text;
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    for (const Edit &edit : found) {
        result += QStringView(text).mid(position, edit.range.start - position);
        result += edit.replacement;
        position = edit.range.end;
    }
    result += QStringView(text).mid(position);
    return result;
}

std::optional<QString> PersonalDictionaryProcessor::previewCorrection(const QString &heard, const QString &preferred,
                                                                      PersonalDictionaryCategory category,
                                                                      const QString &text)
{
    const QString heardForm = text::trimmed(heard);
    const QString spelling = text::trimmed(preferred);
    if (heardForm.isEmpty() || spelling.isEmpty()) return std::nullopt;
    const PersonalDictionaryEntry temporary{
        QUuid::createUuid(), spelling, {heardForm}, category, true, PersonalDictionaryOrigin::confirmedSuggestion};
    QString corrected = applyEntries(text, {temporary});
    if (corrected == text) return std::nullopt;
    return corrected;
}

} // namespace klarinto
