/*
 * Validates and orders the entries of a personal dictionary and replaces spoken forms in a text
 * with the preferred spelling. Matching works on folded words: the enabled entries are built into
 * a word tree, a text is split the same way, and the tree is walked from one word after another to
 * collect edits. Those edits run in text order without overlap, which is what lets them be applied
 * in a single pass. Building the matcher does not sanitise entries, so that is a separate step for
 * the caller.
 */
#include "writing/personal_dictionary.h"

#include <QHash>
#include <QLocale>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace klarinto {

// These strings are the counterpart of personalDictionaryCategoryFromRawValue, so a changed string
// is no longer recognised in its old form. The Dutch labels in title() can change freely.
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
    // Searching through rawValue keeps both directions in step. The match is exact, including
    // case, and an unknown string gives no value.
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
    // Whatever is not manual is written as confirmedSuggestion, so a further origin needs a branch
    // here and a place in the list below.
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

// Returns a trimmed copy, or nothing if the preferred spelling is empty or too long. Unusable
// spoken forms are skipped without rejecting the entry, which may therefore end up with none.
std::optional<PersonalDictionaryEntry> PersonalDictionaryEntry::sanitized() const
{
    const QString spelling = text::trimmed(preferredSpelling);
    const qsizetype spellingLength = text::characterCount(spelling);
    if (spellingLength == 0 || spellingLength > kMaximumPreferredSpellingLength) return std::nullopt;

    // Only the first 12 distinct forms are kept, so the rest is never looked at: a file may
    // hold hundreds of thousands.
    QStringList keptForms;
    // Runs parallel to keptForms and holds the folded versions, so that forms that fold alike
    // count as duplicates. The first one is kept, as it was written.
    QStringList keptFolded;
    for (const QString &form : spokenForms) {
        if (keptForms.size() == kMaximumSpokenFormsPerEntry) break;
        const QString trimmedForm = text::trimmed(form);
        const qsizetype length = text::characterCount(trimmedForm);
        if (length == 0 || length > kMaximumSpokenFormLength) continue;
        const QString foldedForm = text::folded(trimmedForm);
        if (foldedForm.isEmpty() || keptFolded.contains(foldedForm)) continue;
        keptFolded.append(foldedForm);
        keptForms.append(trimmedForm);
    }

    PersonalDictionaryEntry result = *this;
    result.preferredSpelling = spelling;
    result.spokenForms = keptForms;
    return result;
}

// Leaves out the entries that sanitized() rejects and keeps the order of the rest.
PersonalDictionaryEntries sanitizedEntries(const PersonalDictionaryEntries &entries)
{
    PersonalDictionaryEntries result;
    result.reserve(entries.size());
    for (const PersonalDictionaryEntry &entry : entries)
        if (auto clean = entry.sanitized()) result.append(std::move(*clean));
    return result;
}

// Sorts by preferred spelling under the system locale, falling back to the root collation and then
// to a plain comparison of lower-cased text. The sort is stable, so spellings that compare equal
// keep their order.
void sortIntoDictionaryOrder(PersonalDictionaryEntries &entries)
{
    // The user's locale may change while the program runs; sorting is rare, so collate afresh.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(QLocale::system().name().toUtf8().constData()), status));
    if (U_FAILURE(status) || !collator) {
        // ICU calls do nothing when handed a status that already holds a failure, so it must be
        // reset before the second attempt.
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
    // Refers to the text as passed in, not to the folded word, so an edit can be cut from the
    // original.
    text::TextRange range;
};

// Used for spoken forms and for the searched text alike; matching depends on both being split and
// folded in the same way.
std::vector<Token> tokenize(const QString &text)
{
    std::vector<Token> tokens;
    for (const text::TextRange &range : text::wordRanges(text))
        tokens.push_back({text::folded(text::textOf(text, range)), range});
    return tokens;
}

} // namespace

// The spoken forms as a tree of folded words: a path from the root spells a form word by word.
// Matching at a word walks down as far as the text's words follow a path. The longest form that
// ends on the way wins, because forms are tried with more words first; two forms of as many words
// that both match are the same words, so the one first in store order (entry, then form) wins.
struct PersonalDictionaryMatcher::Words {
    struct Node {
        int replacement = -1; // index into spellings; -1: no form ends here
    };
    std::vector<Node> nodes{Node{}}; // node 0 is the root
    // The key is the parent node's index with the folded word that follows it; the value is the
    // child's index in nodes.
    QHash<std::pair<int, QString>, int> children;
    QStringList spellings;
};

PersonalDictionaryMatcher::PersonalDictionaryMatcher() = default;

// Adds the forms of enabled entries word by word. "new york" and "new york city" share nodes 1 and
// 2, and "city" becomes node 3.
PersonalDictionaryMatcher::PersonalDictionaryMatcher(const PersonalDictionaryEntries &entries)
{
    auto words = std::make_shared<Words>();
    for (const PersonalDictionaryEntry &entry : entries) {
        if (!entry.isEnabled) continue;
        // Set at the first form this entry manages to claim, so its forms share one item in
        // spellings and an entry that claims none adds nothing.
        int spelling = -1;
        for (const QString &form : entry.spokenForms) {
            const std::vector<Token> tokens = tokenize(form);
            // A form without words would end at the root, which must not carry a replacement.
            if (tokens.empty()) continue;
            int node = 0;
            for (const Token &token : tokens) {
                const auto key = std::pair{node, token.normalized};
                auto child = words->children.constFind(key);
                if (child == words->children.cend()) {
                    words->nodes.push_back({});
                    // The iterator is taken anew from insert, because the earlier one marks the
                    // end and does not point at the new child.
                    child = words->children.insert(key, int(words->nodes.size()) - 1);
                }
                node = *child;
            }
            if (words->nodes[size_t(node)].replacement >= 0) continue; // an earlier form holds it
            if (spelling < 0) {
                spelling = int(words->spellings.size());
                words->spellings.append(entry.preferredSpelling);
            }
            words->nodes[size_t(node)].replacement = spelling;
        }
    }
    // With the root alone there is nothing to match, and m_words stays null; isEmpty() and edits()
    // rely on that.
    if (words->nodes.size() > 1) m_words = std::move(words);
}

bool PersonalDictionaryMatcher::isEmpty() const
{
    return !m_words;
}

// Scans from left to right and takes the longest form at each starting word. The ranges returned
// are ascending and do not overlap.
std::vector<PersonalDictionaryMatcher::Edit> PersonalDictionaryMatcher::edits(const QString &text) const
{
    std::vector<Edit> result;
    if (!m_words) return result;
    const std::vector<Token> tokens = tokenize(text);
    size_t at = 0;
    while (at < tokens.size()) {
        int node = 0;
        int replacement = -1;
        // Remembers the last word of the longest complete form so far. With the forms "new york"
        // and "new york city", the text "new york cafe" passes "york", fails on "cafe" and falls
        // back to the match ending at "york".
        size_t last = at;
        for (size_t i = at; i < tokens.size(); ++i) {
            const auto child = m_words->children.constFind(std::pair{node, tokens[i].normalized});
            if (child == m_words->children.cend()) break;
            node = *child;
            if (m_words->nodes[size_t(node)].replacement >= 0) {
                replacement = m_words->nodes[size_t(node)].replacement;
                last = i;
            }
        }
        if (replacement < 0) {
            // Moves on by one word even if the walk got further, since a form may start at a word
            // this attempt passed through.
            ++at;
            continue;
        }
        // The range runs from the first word to the last, so whatever stands between them is
        // replaced as well.
        result.push_back({{tokens[at].range.start, tokens[last].range.end}, m_words->spellings[replacement]});
        at = last + 1;
    }
    return result;
}

// Copies the stretches between edits unchanged. Inserted spellings are not searched again, so one
// replacement cannot set off another.
QString PersonalDictionaryMatcher::apply(const QString &text) const
{
    const std::vector<Edit> found = edits(text);
    if (found.empty()) return text;
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    for (const Edit &edit : found) {
        // Relies on the ascending order of the edits; an overlap would make this length negative.
        result += QStringView(text).mid(position, edit.range.start - position);
        result += edit.replacement;
        position = edit.range.end;
    }
    result += QStringView(text).mid(position);
    return result;
}

std::vector<PersonalDictionaryProcessor::Edit> PersonalDictionaryProcessor::edits(
    const QString &text, const PersonalDictionaryEntries &entries)
{
    // Builds the word tree anew on each call; for many texts with the same entries, one
    // PersonalDictionaryMatcher saves that work.
    return PersonalDictionaryMatcher(entries).edits(text);
}

QString PersonalDictionaryProcessor::applyEntries(const QString &text, const PersonalDictionaryEntries &entries)
{
    return PersonalDictionaryMatcher(entries).apply(text);
}

// Shows what a text would become if the heard form were added, without touching a stored
// dictionary. Gives nothing if either input is blank or the text would not change.
std::optional<QString> PersonalDictionaryProcessor::previewCorrection(const QString &heard, const QString &preferred,
                                                                      PersonalDictionaryCategory category,
                                                                      const QString &text)
{
    const QString heardForm = text::trimmed(heard);
    const QString spelling = text::trimmed(preferred);
    if (heardForm.isEmpty() || spelling.isEmpty()) return std::nullopt;
    // The entry must be enabled, or the matcher would skip it. It does not pass through
    // sanitized(), so the length limits are not applied here.
    const PersonalDictionaryEntry temporary{
        QUuid::createUuid(), spelling, {heardForm}, category, true, PersonalDictionaryOrigin::confirmedSuggestion};
    QString corrected = applyEntries(text, {temporary});
    if (corrected == text) return std::nullopt;
    return corrected;
}

} // namespace klarinto
