/*
 * Judges whether a candidate text may replace its base text and answers with one of three
 * verdicts. Both analyzers trim the texts, accept canonically equal ones, bound the candidate's
 * length, split both into words and reject a candidate whose addresses, numbers, negations or
 * protected terms do not match the base's. After that the first analyzer tolerates only deleted
 * fillers and stutters, while the second compares which content words the two texts share. Each
 * classification runs under a watch on the regex limits, which turns the verdict into a rejection
 * when a limit was reached. The word sets and patterns are shared constants, built on first use.
 */
#include "writing/rewrite_analyzers.h"

#include "writing/text_kit.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace klarinto {

QString rawValue(TextChangeClassification classification)
{
    switch (classification) {
    case TextChangeClassification::automaticallySafe:
        return QStringLiteral("automaticallySafe");
    case TextChangeClassification::proposalOnly:
        return QStringLiteral("proposalOnly");
    case TextChangeClassification::rejected:
        return QStringLiteral("rejected");
    }
    // Reached only when the value is none of the three cases above; the result is then a null
    // QString.
    return {};
}

std::optional<TextChangeClassification> textChangeClassificationFromRawValue(QStringView raw)
{
    // Comparing with rawValue keeps each spelling in one place. The match is exact, and a
    // classification missing from this list would read back as nullopt even if rawValue knew it.
    for (auto c : {TextChangeClassification::automaticallySafe, TextChangeClassification::proposalOnly,
                   TextChangeClassification::rejected})
        if (raw == rawValue(c)) return c;
    return std::nullopt;
}

namespace {

using text::TextRange;

// Folded for case, diacritics and width, then lower-cased.
QString normalize(const QString &text)
{
    return text::lowerRoot(text::folded(text));
}

// The listed words go through the same normalize as the words found in a text, so a lookup
// compares like with like, also for an accented entry such as "hè".
QSet<QString> vocabulary(std::initializer_list<const char16_t *> words)
{
    QSet<QString> set;
    for (const char16_t *word : words) set.insert(normalize(QString::fromUtf16(word)));
    return set;
}

const QSet<QString> &negationWords()
{
    // A function-local static is filled once, on the first call, and that initialisation is
    // thread-safe; callers share the set by reference.
    static const QSet<QString> words =
        vocabulary({u"geen", u"nee", u"niet", u"niets", u"niemand", u"nooit", u"nergens", u"zonder"});
    return words;
}

// classifyChange lets these words disappear wherever they stand.
const QSet<QString> &fillerWords()
{
    static const QSet<QString> words =
        vocabulary({u"eh", u"ehm", u"hè", u"hm", u"hmm", u"uh", u"uhm", u"uhmm", u"uhmmm"});
    return words;
}

// Deleting one of these is accepted only when the base has the same word directly before or after
// it, as in "ik ik ga".
const QSet<QString> &stutterWords()
{
    static const QSet<QString> words = vocabulary({u"dan", u"ik", u"je", u"jij", u"we", u"wij"});
    return words;
}

// These are left out of the content words in classifyRewrite. Negations such as "niet" are not
// listed, so they do count as content.
const QSet<QString> &stopWords()
{
    static const QSet<QString> words = vocabulary(
        {u"aan", u"als",  u"bij", u"dat", u"de",  u"een", u"en",   u"er",  u"het", u"in",  u"is",   u"maar",
         u"met", u"naar", u"om",  u"op",  u"te",  u"van", u"voor", u"we",  u"wat", u"wil", u"ik",   u"je",
         u"jij", u"zo",   u"zeg", u"eh",  u"ehm", u"hè",  u"hm",   u"hmm", u"uh",  u"uhm", u"uhmm", u"uhmmm"});
    return words;
}

// A capital on one of these at the start of a sentence does not make it a name; elsewhere in a
// sentence it does. See looksLikeName.
const QSet<QString> &sentenceInitialWords()
{
    static const QSet<QString> words = vocabulary(
        {u"als",     u"bedenk",    u"dat",  u"de",   u"dit",    u"een",    u"en",   u"goed", u"hallo", u"hoe",
         u"ik",      u"kan",       u"kun",  u"maak", u"mail",   u"morgen", u"maar", u"mijn", u"nee",   u"open",
         u"stuur",   u"vandaag",   u"wat",  u"waar", u"waarom", u"we",     u"wij",  u"wil",  u"word",  u"schrijf",
         u"ontwerp", u"formuleer", u"help", u"oh",   u"voor",   u"zo",     u"eh",   u"eeh",  u"ehm",   u"hè",
         u"hm",      u"hmm",       u"uh",   u"uhm",  u"uhmm",   u"uhmmm"});
    return words;
}

const text::Regex &wordPattern()
{
    // A word may hold one apostrophe part, so "zo'n" is a single word. A hyphen ends a word:
    // "e-mail" gives "e" and "mail".
    static const text::Regex pattern(QStringLiteral(R"([\p{L}\p{N}]+(?:['’][\p{L}\p{N}]+)?)"));
    return pattern;
}

// A web address runs on to the next white space, so punctuation typed directly behind it belongs
// to the match and has to stay the same too.
const text::Regex &strictAddressPattern()
{
    static const text::Regex pattern(
        QStringLiteral(R"((?:https?://|www\.)[^\s]+|[\p{L}\p{N}._%+-]+@[\p{L}\p{N}.-]+\.[\p{L}]{2,})"), true);
    return pattern;
}

// Unlike the strict pattern, a web address stops at angle brackets and straight quotes. A full
// stop behind it is still matched and is taken off later by stripEdgePunctuation.
const text::Regex &boundedAddressPattern()
{
    static const text::Regex pattern(
        QStringLiteral(R"((?:https?://|www\.)[^\s<>\"']+|[\p{L}\p{N}._%+-]+@[\p{L}\p{N}.-]+\.[\p{L}]{2,})"), true);
    return pattern;
}

// Currency sign, separators and unit are part of the match: "€ 12,50" and "14:30 uur" are one
// match each, and turning "3 uur" into "3" counts as a changed number.
const text::Regex &numberPattern()
{
    static const text::Regex pattern(QStringLiteral(R"((?:€\s*)?\d+(?:[.,:]\d+)*(?:\s*(?:%|euro|uur))?)"), true);
    return pattern;
}

// A quotation has to close on the same line and with the mark that belongs to its opening one;
// straight single quotes do not count as quotation marks.
const text::Regex &quotationPattern()
{
    static const text::Regex pattern(QStringLiteral(R"(\"[^\"\n]*\"|“[^”\n]*”|‘[^’\n]*’)"), true);
    return pattern;
}

// Matched substrings in order, in NFC so that equal lists mean canonically equal strings.
QStringList matches(const text::Regex &pattern, const QString &text)
{
    QStringList result;
    for (const text::RegexMatch &match : pattern.matchAll(text))
        result.append(text::nfc(text::textOf(text, match.range())));
    return result;
}

// The range indexes the exact string given to wordsOf, so the gaps between words can only be cut
// from that same string, not from a trimmed or normalised copy.
struct Word {
    QString raw;
    QString normalized;
    TextRange range;
};

std::vector<Word> wordsOf(const QString &text)
{
    std::vector<Word> words;
    for (const text::RegexMatch &match : wordPattern().matchAll(text)) {
        QString raw = text::textOf(text, match.range());
        // Has to be computed before raw is moved from on the next line.
        QString normalized = normalize(raw);
        words.push_back({std::move(raw), std::move(normalized), match.range()});
    }
    return words;
}

// Order and repeats are kept, so the callers' list comparison notices a swapped, dropped or
// doubled negation.
QStringList negationsOf(const std::vector<Word> &words)
{
    QStringList result;
    for (const Word &word : words)
        if (negationWords().contains(word.normalized)) result.append(word.normalized);
    return result;
}

// The two "later" flags differ for a word that starts with a digit: in "4G" the G is a later
// character but the first letter, so only laterCharacterUpper and firstLetterUpper are set.
struct LetterShape {
    qsizetype letters = 0;
    qsizetype upperLetters = 0;
    bool firstLetterUpper = false;
    bool laterLetterUpper = false;    // a letter after the first letter
    bool laterCharacterUpper = false; // any character after the word's first character
};

LetterShape letterShape(const QString &word)
{
    LetterShape shape;
    const text::Graphemes characters(word);
    for (qsizetype i = 0; i < characters.count(); ++i) {
        const bool upper = characters.isUpperCase(i);
        if (i > 0 && upper) shape.laterCharacterUpper = true;
        if (!characters.isLetter(i)) continue;
        if (shape.letters == 0)
            shape.firstLetterUpper = upper;
        else if (upper)
            shape.laterLetterUpper = true;
        // Counted after the tests above, which rely on zero meaning that no letter has been seen
        // yet.
        ++shape.letters;
        if (upper) ++shape.upperLetters;
    }
    return shape;
}

// One capital letter on its own does not qualify, because a single letter says nothing about the
// word being an abbreviation.
bool allCapitalsOfTwoOrMore(const LetterShape &shape)
{
    return shape.letters >= 2 && shape.upperLetters == shape.letters;
}

// Only the ends are trimmed: "12:30?" becomes "12:30". Text made up of these marks alone becomes
// empty, since the first loop stops at end.
QString stripEdgePunctuation(const QString &text)
{
    static const QString edge = QStringLiteral(".,!?;:");
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && edge.contains(text[start])) ++start;
    while (end > start && edge.contains(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// Non-overlapping occurrences of needle in haystack, both in NFC.
qsizetype exactOccurrences(const QString &haystack, const QString &needle)
{
    qsizetype count = 0;
    // The needle must not be empty: the search would then find position 0 again and again without
    // ending. The step by needle.size() makes "aa" count twice in "aaaa".
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.size())) ++count;
    return count;
}

} // namespace

// ---- TextChangeAnalyzer ------------------------------------------------------------------------------

QStringList TextChangeAnalyzer::punctuationSignature(const QString &text)
{
    // Records the marks in each gap under the number of words before it. "Ja, goed..." gives "1:,"
    // and "2:dots:3". Because of those numbers, equal signatures also need equally many words
    // ahead of each mark.
    const std::vector<Word> words = wordsOf(text);
    QStringList signature;
    // There is one gap more than there are words, the last one running to the end of the text.
    // Without words, the single gap is the whole text.
    for (size_t i = 0; i <= words.size(); ++i) {
        const qsizetype from = i == 0 ? 0 : words[i - 1].range.end;
        const qsizetype to = i < words.size() ? words[i].range.start : text.size();
        const QStringView gap = QStringView(text).mid(from, to - from);
        int fullStops = 0;
        QString collected;
        for (char32_t c : gap.toUcs4()) {
            // Full stops are counted apart and leave a trace only from three in one gap, so adding
            // or dropping the full stop of a sentence does not change the signature.
            if (c == U'.') {
                ++fullStops;
                continue;
            }
            if (text::isWhiteSpace(c) || text::isAlphanumeric(c)) continue;
            collected += QString::fromUcs4(&c, 1);
        }
        if (fullStops >= 3) signature.append(QStringLiteral("%1:dots:%2").arg(i).arg(fullStops));
        if (!collected.isEmpty()) signature.append(QStringLiteral("%1:").arg(i) + collected);
    }
    return signature;
}

namespace {

// One capital anywhere is enough, so a sentence's opening "De" counts as well. A word without
// letters, such as "2024", does not.
bool isCapitalisedForChange(const QString &word)
{
    const LetterShape shape = letterShape(word);
    return shape.letters > 0 && (allCapitalsOfTwoOrMore(shape) || shape.firstLetterUpper || shape.laterCharacterUpper);
}

bool preservesProtectedContentForChange(const QString &s, const QString &c, const std::vector<Word> &sWords,
                                        const std::vector<Word> &cWords, const QStringList &terms)
{
    // These lists are compared in order and by exact spelling, so moving an address or changing
    // its case is already a difference.
    if (matches(strictAddressPattern(), s) != matches(strictAddressPattern(), c)) return false;
    if (matches(numberPattern(), s) != matches(numberPattern(), c)) return false;
    if (negationsOf(sWords) != negationsOf(cWords)) return false;
    const QString sNfc = text::nfc(s);
    const QString cNfc = text::nfc(c);
    for (const QString &term : terms) {
        // Skipping a blank term matters for more than speed: exactOccurrences would not return for
        // an empty needle. Both texts are in NFC as well, because the search compares code units.
        const QString needle = text::nfc(text::trimmed(term));
        if (!needle.isEmpty() && exactOccurrences(sNfc, needle) != exactOccurrences(cNfc, needle)) return false;
    }
    // Each capitalised spelling in the base must occur at least as often in the candidate:
    // "Utrecht" twice in the base and once in the candidate is a rejection. Extra occurrences and
    // new capitals pass here.
    QHash<QString, int> required;
    for (const Word &word : sWords)
        if (isCapitalisedForChange(word.raw)) ++required[text::nfc(word.raw)];
    QHash<QString, int> available;
    for (const Word &word : cWords) ++available[text::nfc(word.raw)];
    for (auto it = required.cbegin(); it != required.cend(); ++it)
        if (available.value(it.key()) < it.value()) return false;
    return true;
}

} // namespace

namespace {

TextChangeClassification classifyChange(const QString &base, const QString &candidate,
                                        const QStringList &protectedTerms)
{
    using enum TextChangeClassification;
    const QString s = text::trimmed(base);
    const QString c = text::trimmed(candidate);
    if (c.isEmpty()) return rejected;
    if (text::canonicallyEqual(s, c)) return automaticallySafe;
    // The divisor is at least 1, so an empty base does not divide by zero; such a base is rejected
    // further on for having no words. For a base of 100 characters, 35 to 125 are accepted.
    const double ratio = double(text::characterCount(c)) / double(std::max<qsizetype>(text::characterCount(s), 1));
    if (ratio < 0.35 || ratio > 1.25) return rejected;
    const std::vector<Word> sWords = wordsOf(s);
    const std::vector<Word> cWords = wordsOf(c);
    if (sWords.empty() || cWords.empty()) return rejected;
    if (!preservesProtectedContentForChange(s, c, sWords, cWords, protectedTerms)) return rejected;

    const bool sameWords = std::equal(sWords.begin(), sWords.end(), cWords.begin(), cWords.end(),
                                      [](const Word &a, const Word &b) { return a.normalized == b.normalized; });
    // With equal normalised words only case, accents or punctuation can differ, and the signature
    // at the end decides.
    if (!sameWords) {
        if (cWords.size() > sWords.size()) return rejected;
        // Walk the base's words, matching the candidate's in order; the skipped ones are deleted.
        std::vector<size_t> deleted;
        // For base "ik ik ga eh naar" and candidate "ik ga naar", the walk keeps 0, 2 and 4 and
        // deletes 1 and 3: a stutter and a filler, so the change passes this step.
        size_t at = 0;
        for (const Word &kept : cWords) {
            while (at < sWords.size() && sWords[at].normalized != kept.normalized) deleted.push_back(at++);
            // The rest of the base does not hold this word, so it was added, replaced or moved,
            // which is more than a deletion.
            if (at == sWords.size()) return proposalOnly;
            ++at;
        }
        while (at < sWords.size()) deleted.push_back(at++);
        for (size_t index : deleted) {
            const QString &word = sWords[index].normalized;
            if (fillerWords().contains(word)) continue;
            // Neighbours are looked up in the base, whether or not they were deleted themselves.
            const bool stutter =
                stutterWords().contains(word) && ((index > 0 && sWords[index - 1].normalized == word) ||
                                                  (index + 1 < sWords.size() && sWords[index + 1].normalized == word));
            if (!stutter) return proposalOnly;
        }
    }
    return TextChangeAnalyzer::punctuationSignature(s) == TextChangeAnalyzer::punctuationSignature(c)
               ? automaticallySafe
               : proposalOnly;
}

// A pattern that gave up found nothing in either text, so both look alike where they may not be.
template <typename Classify>
TextChangeClassification rejectedWhenARuleGaveUp(Classify &&classify)
{
    // Must be constructed before classify runs and read after it, so that the matching done in
    // between is covered.
    const text::RegexLimitWatch watch;
    const TextChangeClassification verdict = classify();
    return watch.limitReached() ? TextChangeClassification::rejected : verdict;
}

} // namespace

TextChangeClassification TextChangeAnalyzer::classify(const QString &base, const QString &candidate,
                                                      const QStringList &protectedTerms)
{
    return rejectedWhenARuleGaveUp([&] { return classifyChange(base, candidate, protectedTerms); });
}

// ---- SemanticRewriteAnalyzer -------------------------------------------------------------------------

namespace {

struct SemanticWord {
    QString raw;
    QString normalized;
    bool isSentenceStart = false;
};

// Decides sentence starts here, while the ranges are at hand, since SemanticWord does not carry
// them. The first word always starts a sentence; a full stop after an abbreviation starts one as
// well.
std::vector<SemanticWord> semanticWordsOf(const QString &text)
{
    std::vector<SemanticWord> result;
    const std::vector<Word> words = wordsOf(text);
    for (size_t i = 0; i < words.size(); ++i) {
        bool sentenceStart = i == 0;
        if (!sentenceStart) {
            const qsizetype from = words[i - 1].range.end;
            const QStringView between = QStringView(text).mid(from, words[i].range.start - from);
            for (QChar ch : between)
                if (ch == u'.' || ch == u'!' || ch == u'?' || ch == u'\n') {
                    sentenceStart = true;
                    break;
                }
        }
        result.push_back({words[i].raw, words[i].normalized, sentenceStart});
    }
    return result;
}

// Sorting lets a rewrite move addresses and numbers around, while repeats still have to match in
// number.
QStringList normalizedMatches(const text::Regex &pattern, const QString &text)
{
    QStringList result;
    for (const QString &match : matches(pattern, text)) result.append(normalize(stripEdgePunctuation(match)));
    std::sort(result.begin(), result.end());
    return result;
}

// Order, case and accents stay as they are, so quotations must return word for word and in the
// same sequence.
QStringList strippedMatches(const text::Regex &pattern, const QString &text)
{
    QStringList result;
    for (const QString &match : matches(pattern, text)) result.append(stripEdgePunctuation(match));
    return result;
}

QStringList normalizedWords(const std::vector<SemanticWord> &words)
{
    QStringList result;
    for (const SemanticWord &word : words) result.append(word.normalized);
    return result;
}

// Positions at which the sequence stands in words; occurrences may overlap.
int sequenceOccurrences(const QStringList &words, const QStringList &sequence)
{
    // A term without any words gives 0 for both texts and so imposes nothing; otherwise it would
    // match at every position and make texts of different length differ.
    if (sequence.isEmpty() || sequence.size() > words.size()) return 0;
    int count = 0;
    for (qsizetype at = 0; at + sequence.size() <= words.size(); ++at)
        if (std::equal(sequence.begin(), sequence.end(), words.begin() + at)) ++count;
    return count;
}

bool looksLikeName(const SemanticWord &word)
{
    const LetterShape shape = letterShape(word.raw);
    if (shape.letters == 0) return false;
    // "Morgen" opening a sentence is no name, but in the middle of one it is. "Utrecht" is a name
    // in both places, as it is not a listed opening word.
    return allCapitalsOfTwoOrMore(shape) || shape.laterLetterUpper ||
           (shape.firstLetterUpper && (!word.isSentenceStart || !sentenceInitialWords().contains(word.normalized)));
}

bool preservesProtectedContentForRewrite(const QString &s, const QString &c, const std::vector<SemanticWord> &sWords,
                                         const std::vector<SemanticWord> &cWords, const QStringList &terms)
{
    if (normalizedMatches(boundedAddressPattern(), s) != normalizedMatches(boundedAddressPattern(), c)) return false;
    if (normalizedMatches(numberPattern(), s) != normalizedMatches(numberPattern(), c)) return false;
    if (strippedMatches(quotationPattern(), s) != strippedMatches(quotationPattern(), c)) return false;

    QStringList sNegations, cNegations;
    for (const SemanticWord &w : sWords)
        if (negationWords().contains(w.normalized)) sNegations.append(w.normalized);
    for (const SemanticWord &w : cWords)
        if (negationWords().contains(w.normalized)) cNegations.append(w.normalized);
    if (sNegations != cNegations) return false;

    // Terms are compared as runs of normalised words, so unlike in classifyChange their case and
    // the punctuation between their words may change.
    const QStringList sNormalized = normalizedWords(sWords);
    const QStringList cNormalized = normalizedWords(cWords);
    QSet<QString> normalizedTerms;
    for (const QString &term : terms) {
        QStringList sequence;
        for (const Word &w : wordsOf(text::trimmed(term))) sequence.append(w.normalized);
        if (sequenceOccurrences(sNormalized, sequence) != sequenceOccurrences(cNormalized, sequence)) return false;
        const QString whole = normalize(term);
        if (!whole.isEmpty()) normalizedTerms.insert(whole);
    }

    // Names in the base may not become fewer, and the candidate may not bring in new ones. The
    // terms make an exception for a word the base wrote in lower case: with the term "Hoorn",
    // "hoorn" may become "Hoorn".
    QHash<QString, int> sNames, cNames;
    for (const SemanticWord &w : sWords)
        if (looksLikeName(w)) ++sNames[w.normalized];
    for (const SemanticWord &w : cWords)
        if (looksLikeName(w)) ++cNames[w.normalized];
    for (auto it = sNames.cbegin(); it != sNames.cend(); ++it)
        if (cNames.value(it.key()) < it.value()) return false;
    for (auto it = cNames.cbegin(); it != cNames.cend(); ++it)
        if (!sNames.contains(it.key()) && !normalizedTerms.contains(it.key())) return false;
    return true;
}

TextChangeClassification classifyRewrite(const QString &base, const QString &candidate,
                                         const QStringList &protectedTerms)
{
    using enum TextChangeClassification;
    const QString s = text::trimmed(base);
    const QString c = text::trimmed(candidate);
    if (c.isEmpty()) return rejected;
    if (text::canonicallyEqual(s, c)) return automaticallySafe;
    const qsizetype n = text::characterCount(s);
    // For 30 characters the range is 10 to 190, for 200 it is 66 to 400. Up to 160 characters the
    // fixed margin sets the upper limit, beyond that the doubling does.
    const qsizetype lower = n >= 3 ? n / 3 : 1;
    const qsizetype upper = std::max(2 * n, n + 160);
    const qsizetype length = text::characterCount(c);
    if (length < lower || length > upper) return rejected;
    const std::vector<SemanticWord> sWords = semanticWordsOf(s);
    const std::vector<SemanticWord> cWords = semanticWordsOf(c);
    if (sWords.empty() || cWords.empty()) return rejected;
    if (!preservesProtectedContentForRewrite(s, c, sWords, cWords, protectedTerms)) return rejected;

    QStringList sContent;
    for (const SemanticWord &w : sWords)
        if (!stopWords().contains(w.normalized)) sContent.append(w.normalized);
    QStringList cContent;
    for (const SemanticWord &w : cWords)
        if (!stopWords().contains(w.normalized)) cContent.append(w.normalized);
    const QSet<QString> sForms(sContent.begin(), sContent.end());
    const QSet<QString> cForms(cContent.begin(), cContent.end());

    // k counts repeated words each time, whereas shared counts different forms once.
    const qsizetype k = sContent.size();
    const qsizetype shared = QSet<QString>(sForms).intersect(cForms).size();
    // ⌈k / 5⌉ in whole numbers: 0.2 * 15 is a little above 3 in floating point.
    const qsizetype required = std::max<qsizetype>(2, (k + 4) / 5);
    // Sixteen content words need 20 / 5 = 4 shared forms; up to three need just one. A base of
    // stop words alone has k = 0 and shares nothing, so it ends here as a proposal.
    if ((k > 3 && shared < required) || (k <= 3 && shared == 0)) return proposalOnly;

    const auto added =
        std::count_if(cContent.begin(), cContent.end(), [&](const QString &w) { return !sForms.contains(w); });
    // Repeats of a new word count each time. With k = 3 five additions are still accepted, with k
    // = 8 eight, and one more makes it a proposal.
    if ((k <= 4 && added > 5) || (k >= 5 && added > k)) return proposalOnly;
    return automaticallySafe;
}

} // namespace

TextChangeClassification SemanticRewriteAnalyzer::classify(const QString &base, const QString &candidate,
                                                           const QStringList &protectedTerms)
{
    return rejectedWhenARuleGaveUp([&] { return classifyRewrite(base, candidate, protectedTerms); });
}

} // namespace klarinto
