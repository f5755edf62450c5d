/*
 * Text handling for the writing rules on top of ICU: character classes, user-perceived characters,
 * trimming, casing, folded search, word ranges and regular expressions. Offsets are UTF-16 code
 * units throughout, which QString and ICU share, so positions pass between them unconverted.
 * Graphemes holds the cluster boundaries of a text, and FoldedText adds a second table that leads
 * from a hit in the folded text back to the original. The break iterators and the count of
 * abandoned regex operations belong to a thread, and ICU often reads a QString's buffer in place,
 * so that string must stay alive and unchanged meanwhile. A missing ICU service ends the program,
 * while a failed normalisation or match falls back to the input or to no match.
 */
#include "writing/text_kit.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <QtGlobal>

namespace klarinto::text {

namespace {

// Both types hold UTF-16 code units, so the buffer is reinterpreted rather than copied. The
// pointer is good only while text lives and is not modified.
const UChar *uchars(const QString &text)
{
    return reinterpret_cast<const UChar *>(text.utf16());
}

const icu::Locale &dutchLocale()
{
    static const icu::Locale locale("nl", "NL");
    return locale;
}

// ICU owns the instance, so it is returned by reference and never deleted. Comparison and folding
// both depend on the normalisers, so a missing one ends the program here.
const icu::Normalizer2 &normalizer(UNormalization2Mode mode, const char *name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *instance = icu::Normalizer2::getInstance(nullptr, name, mode, status);
    if (U_FAILURE(status) || !instance) qFatal("ICU normaliser %s unavailable: %s", name, u_errorName(status));
    return *instance;
}

const icu::Normalizer2 &nfcNormalizer()
{
    static const icu::Normalizer2 &n = normalizer(UNORM2_COMPOSE, "nfc");
    return n;
}

const icu::Normalizer2 &nfdNormalizer()
{
    // ICU has no separate "nfd" data: the "nfc" data in decompose mode gives the canonical
    // decomposition.
    static const icu::Normalizer2 &n = normalizer(UNORM2_DECOMPOSE, "nfc");
    return n;
}

// Used by folded on single width variants only, never on a whole text.
const icu::Normalizer2 &nfkcNormalizer()
{
    static const icu::Normalizer2 &n = normalizer(UNORM2_COMPOSE, "nfkc");
    return n;
}

// Break iterators are not thread-safe; one per thread, re-pointed at each text.
enum class BreakKind { character, word };

icu::BreakIterator &breakIterator(BreakKind kind)
{
    auto create = [](BreakKind k) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            k == BreakKind::character ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                                      : icu::BreakIterator::createWordInstance(icu::Locale("nl"), status));
        if (U_FAILURE(status) || !it) qFatal("ICU break iterator unavailable: %s", u_errorName(status));
        return it;
    };
    // Both iterators are made on a thread's first call, whichever kind it asks for. Callers on one
    // thread share them, so nothing called during a walk may start another walk of the same kind:
    // it would re-point the iterator and end the outer walk.
    thread_local std::unique_ptr<icu::BreakIterator> characters = create(BreakKind::character);
    thread_local std::unique_ptr<icu::BreakIterator> words = create(BreakKind::word);
    return kind == BreakKind::character ? *characters : *words;
}

// Leaves the iterator on an empty text so that it holds no pointer into the last one.
void releaseText(icu::BreakIterator &it)
{
    UErrorCode status = U_ZERO_ERROR;
    UText empty = UTEXT_INITIALIZER;
    // Static, because the iterator goes on pointing at it after this function returns. The local
    // UText can be closed, as the iterator works on its own shallow clone.
    static const UChar nothing[1] = {0};
    utext_openUChars(&empty, nothing, 0, &status);
    it.setText(&empty, status);
    utext_close(&empty);
}

// Walks the boundaries of text with the iterator of that kind, calling visit(start, end, status).
template <typename Visit>
void forEachSegment(const QString &text, BreakKind kind, Visit &&visit)
{
    if (text.isEmpty()) return;
    icu::BreakIterator &it = breakIterator(kind);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, uchars(text), text.size(), &status);
    it.setText(&ut, status);
    if (U_FAILURE(status)) qFatal("ICU break iterator refused a text: %s", u_errorName(status));
    int32_t start = it.first();
    // Each segment starts where the last one ended, so together they cover the text without gaps.
    // The rule status belongs to the boundary just reached and so describes the segment that ends
    // there.
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next())
        visit(qsizetype(start), qsizetype(end), it.getRuleStatus());
    // Must happen before returning: the caller may free or change the text right after this call.
    releaseText(it);
    utext_close(&ut);
}

bool isAscii(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

bool isSingleCodePoint(QStringView s)
{
    // One unit is a single code point even when it is half of a broken surrogate pair; two units
    // count only as a proper lead and trail.
    if (s.size() == 1) return true;
    return s.size() == 2 && U16_IS_LEAD(s[0].unicode()) && U16_IS_TRAIL(s[1].unicode());
}

// The result can be longer than the input: "ß" in upper case is "SS". Offsets into the original do
// not carry over.
QString caseMapped(const QString &text, bool upper, const icu::Locale &locale)
{
    if (text.isEmpty()) return text;
    icu::UnicodeString s(uchars(text), int32_t(text.size())); // copy: case mapping works in place
    if (upper)
        s.toUpper(locale);
    else
        s.toLower(locale);
    return fromIcu(s);
}

// Wide and narrow compatibility forms only (full-width Latin, half-width katakana, ...).
bool isWidthVariant(UChar32 c)
{
    const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

} // namespace

// Accepts empty ranges and an end equal to the size, but no edge between the two halves of a
// surrogate pair. In a text of one emoji stored as two units, {0,2} fits and {0,1} does not.
bool fitsIn(TextRange range, QStringView text)
{
    if (range.start < 0 || range.end < range.start || range.end > text.size()) return false;
    auto splits = [&](qsizetype at) {
        return at > 0 && at < text.size() && U16_IS_LEAD(text[at - 1].unicode()) && U16_IS_TRAIL(text[at].unicode());
    };
    return !splits(range.start) && !splits(range.end);
}

// Aliases the buffer without copying; false says that no terminating zero is promised. The view
// must not outlive text.
icu::UnicodeString icuView(const QString &text)
{
    return icu::UnicodeString(false, uchars(text), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

bool isWhiteSpace(char32_t c)
{
    // By Unicode property, so a no-break space counts as well.
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}
bool isLetter(char32_t c)
{
    // The Alphabetic property is wider than the letter categories: the Roman numeral character "Ⅳ"
    // counts too.
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}
bool isNumber(char32_t c)
{
    // Any numeric type will do, so "½" and "²" are numbers here, not just the digits.
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isAlphanumeric(char32_t c)
{
    // Goes by general category and includes marks, so a combining accent on its own is
    // alphanumeric.
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isControlOrFormat(char32_t c)
{
    // Tabs and line breaks are control characters too, as the soft hyphen and the zero-width
    // joiner are format characters. A caller that wants to keep some of them has to exempt them
    // itself.
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}

char32_t firstCodePoint(QStringView s)
{
    // Zero also stands for a real U+0000, so the overloads below test for an empty view
    // themselves.
    if (s.isEmpty()) return 0;
    int32_t i = 0;
    UChar32 c;
    U16_NEXT(reinterpret_cast<const UChar *>(s.utf16()), i, int32_t(s.size()), c);
    return char32_t(c);
}

bool isWhiteSpace(QStringView character)
{
    // The first code point decides for the whole cluster, here and in the overloads that follow:
    // an "e" with a combining accent is a letter because of the "e".
    return !character.isEmpty() && isWhiteSpace(firstCodePoint(character));
}
bool isLetter(QStringView character)
{
    return !character.isEmpty() && isLetter(firstCodePoint(character));
}
bool isNumber(QStringView character)
{
    return !character.isEmpty() && isNumber(firstCodePoint(character));
}
bool isLetterOrNumber(QStringView character)
{
    return isLetter(character) || isNumber(character);
}
bool isAlphanumeric(QStringView character)
{
    return !character.isEmpty() && isAlphanumeric(firstCodePoint(character));
}

bool isUpperCase(QStringView character)
{
    if (character.isEmpty()) return false;
    // A lone code point has a property to ask for; a longer cluster has none and is judged by its
    // case mappings.
    if (isSingleCodePoint(character)) return u_hasBinaryProperty(UChar32(firstCodePoint(character)), UCHAR_UPPERCASE);
    const QString s = character.toString();
    // Upper-casing must change nothing and lower-casing must change something. "E" with a
    // combining accent passes; a digit with a combining mark fails, as neither mapping touches it.
    return caseMapped(s, true, icu::Locale::getRoot()) == s && caseMapped(s, false, icu::Locale::getRoot()) != s;
}

// ---- Graphemes ----------------------------------------------------------------------------

Graphemes::Graphemes(const QString &text) : m_text(text)
{
    // The table has one entry more than there are clusters: cluster i runs from entry i to entry i
    // + 1, and the last entry is the text's size. An empty text has just the 0.
    m_bounds.reserve(size_t(text.size()) + 1);
    m_bounds.push_back(0);
    // For a, CR, LF, b the offset 2 is skipped and the table becomes 0, 1, 3, 4: three clusters,
    // the middle one two units long.
    if (isAscii(text)) {
        // Every ASCII character is its own cluster, except that CR LF is one.
        for (qsizetype i = 1; i <= text.size(); ++i)
            if (!(i < text.size() && text[i - 1] == u'\r' && text[i] == u'\n')) m_bounds.push_back(i);
        return;
    }
    forEachSegment(text, BreakKind::character, [&](qsizetype, qsizetype end, int32_t) { m_bounds.push_back(end); });
}

// An offset inside a cluster gives -1, and the end of the text gives the cluster count. With the
// table 0, 1, 3, 4, offset 3 is index 2, offset 2 is -1 and offset 4 is 3.
qsizetype Graphemes::indexAt(qsizetype offset) const
{
    auto it = std::lower_bound(m_bounds.begin(), m_bounds.end(), offset);
    if (it == m_bounds.end() || *it != offset) return -1;
    return qsizetype(it - m_bounds.begin());
}

// index must be below the count, as the entry after it is read too. The result is a view into the
// text, not a copy.
QStringView Graphemes::at(qsizetype index) const
{
    return QStringView(m_text).mid(offset(index), offset(index + 1) - offset(index));
}

// to is exclusive and may equal the count.
QString Graphemes::mid(qsizetype from, qsizetype to) const
{
    return m_text.mid(offset(from), offset(to) - offset(from));
}

bool Graphemes::is(qsizetype index, char16_t c) const
{
    const QStringView g = at(index);
    if (g.size() == 1) return g[0] == QChar(c);
    // A cluster of several units can still be the one character asked for: "e" plus a combining
    // acute accent equals "é".
    return canonicallyEqual(g, QStringView(&c, 1));
}

bool Graphemes::isOneOf(qsizetype index, QStringView characters) const
{
    return text::isOneOf(at(index), characters);
}

bool isOneOf(QStringView character, QStringView characters)
{
    // The list is read unit by unit, so it can only name characters that fit in a single UTF-16
    // unit.
    for (QChar c : characters) {
        if (character.size() == 1 ? character[0] == c : canonicallyEqual(character, QStringView(&c, 1))) return true;
    }
    return false;
}

// Visits clusters one at a time from offset until visit returns false or the text ends. Ranges are
// in ascending form in both directions. When offset lies inside a cluster, the first range covers
// only the part on the side being walked. visit runs while the thread's character iterator is in
// use, so it must not segment a text itself.
void walkCharacters(const QString &text, qsizetype offset, Direction direction,
                    const std::function<bool(TextRange)> &visit)
{
    // An offset outside the text visits nothing; one at the far end in the walking direction does
    // too, since ICU returns DONE at once.
    if (offset < 0 || offset > text.size()) return;
    icu::BreakIterator &it = breakIterator(BreakKind::character);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, uchars(text), text.size(), &status);
    it.setText(&ut, status);
    if (U_FAILURE(status)) qFatal("ICU break iterator refused a text: %s", u_errorName(status));
    int32_t from = int32_t(offset);
    if (direction == Direction::forward) {
        for (int32_t to = it.following(from); to != icu::BreakIterator::DONE; from = to, to = it.next())
            if (!visit({from, to})) break;
    } else {
        for (int32_t to = it.preceding(from); to != icu::BreakIterator::DONE; from = to, to = it.previous())
            if (!visit({to, from})) break;
    }
    // Reached after an early break as well, so the shared iterator never keeps a pointer into the
    // caller's text.
    releaseText(it);
    utext_close(&ut);
}

qsizetype characterCount(const QString &text)
{
    // Builds the whole boundary table for one number; a caller that needs the clusters as well
    // should keep a Graphemes.
    return Graphemes(text).count();
}

QStringView lastCharacter(const QString &text)
{
    const qsizetype n = text.size();
    if (n == 0) return {};
    const char16_t last = text[n - 1].unicode();
    // An ASCII character ends a cluster of its own unless a non-ASCII character (a prepended
    // mark) or CR LF joins it to what comes before.
    if (last < 0x80 && (n == 1 || (text[n - 2].unicode() < 0x80 && !(last == u'\n' && text[n - 2] == u'\r'))))
        return QStringView(text).mid(n - 1);
    // Only the end is segmented: the text may be a long output still being built.
    qsizetype start = 0;
    // The first range back from the end is the answer, so the visitor stops the walk right there.
    walkCharacters(text, n, Direction::backward, [&](TextRange range) {
        start = range.start;
        return false;
    });
    return QStringView(text).mid(start);
}

// ---- Trimming ------------------------------------------------------------------------------

namespace {

// Cuts from the ends whatever remove accepts, by whole code points so that a surrogate pair is
// never halved. For "  ab " start becomes 2 and end 4, which leaves "ab".
template <typename Remove>
QString trimmedBy(const QString &text, bool atStart, Remove &&remove)
{
    const auto *data = reinterpret_cast<const UChar *>(text.utf16());
    const int32_t length = int32_t(text.size());
    int32_t start = 0;
    if (atStart) {
        while (start < length) {
            int32_t next = start;
            UChar32 c;
            U16_NEXT(data, next, length, c);
            if (!remove(char32_t(c))) break;
            start = next;
        }
    }
    int32_t end = length;
    // Stops at start, so a text that is removed entirely gives an empty result instead of a
    // negative length.
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U16_PREV(data, start, previous, c);
        if (!remove(char32_t(c))) break;
        end = previous;
    }
    // Nothing was cut: returning text shares its data instead of copying it.
    if (start == 0 && end == length) return text;
    return text.mid(start, end - start);
}

} // namespace

QString trimmed(const QString &text)
{
    return trimmedBy(text, true, [](char32_t c) { return isWhiteSpace(c); });
}

QString trimmed(const QString &text, QStringView alsoRemove)
{
    return trimmedBy(text, true, [&](char32_t c) {
        // The bound comes before the cast, which would otherwise cut U+1F600 down to U+F600 and
        // could match an unrelated listed character.
        return isWhiteSpace(c) || (c < 0x10000 && alsoRemove.contains(QChar(char16_t(c))));
    });
}

QString trimmedEnd(const QString &text)
{
    return trimmedBy(text, false, [](char32_t c) { return isWhiteSpace(c); });
}

// ---- Equality and casing --------------------------------------------------------------------

QString nfc(const QString &text)
{
    // ASCII is already in composed form, which spares most plain text the trip through ICU.
    if (isAscii(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString view = icuView(text);
    if (nfcNormalizer().isNormalized(view, status) && U_SUCCESS(status)) return text;
    // ICU calls do nothing when handed a failed status, so it is reset in case the check above
    // failed.
    status = U_ZERO_ERROR;
    const icu::UnicodeString normal = nfcNormalizer().normalize(view, status);
    return U_SUCCESS(status) ? fromIcu(normal) : text;
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    if (a == b) return true;
    // Two different ASCII texts cannot be canonically equal. If just one is ASCII the full
    // comparison is still needed: the Kelvin sign normalises to a plain "K".
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a.toString()) == nfc(b.toString());
}

QString lowerRoot(const QString &text)
{
    return caseMapped(text, false, icu::Locale::getRoot());
}
QString lowerDutch(const QString &text)
{
    return caseMapped(text, false, dutchLocale());
}
QString upperDutch(const QString &text)
{
    return caseMapped(text, true, dutchLocale());
}

// Upper-cases the first cluster and takes the rest by its offset in the original, since the new
// first character may be longer: "ßa" becomes "SSa".
QString upperFirstCharacter(const QString &text)
{
    if (text.isEmpty()) return text;
    const Graphemes g(text);
    return upperDutch(g.mid(0, 1)) + text.mid(g.offset(1));
}

// ---- Folding ----------------------------------------------------------------------------------

QString folded(const QString &text)
{
    // Folds away accents, case and width, in that order: "É" is split and loses its accent, then
    // becomes "e"; "ß" becomes "ss"; a full-width "Ａ" becomes "a". The length may change either
    // way, and on an ICU failure the text comes back unfolded.
    if (text.isEmpty()) return text;
    if (isAscii(text)) return caseMapped(text, false, icu::Locale::getRoot()); // ASCII case folding is lower-casing
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfdNormalizer().normalize(icuView(text), status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Only non-spacing and enclosing marks are dropped; spacing marks, which take up room of
        // their own in some scripts, stay.
        if (U_GET_GC_MASK(c) & (U_GC_MN_MASK | U_GC_ME_MASK)) continue;
        stripped.append(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString widthFolded;
    for (int32_t i = 0; i < stripped.length();) {
        const UChar32 c = stripped.char32At(i);
        i += U16_LENGTH(c);
        // Only width variants go through the compatibility mapping. Applied to the whole text it
        // would also turn "²" into "2".
        if (isWidthVariant(c)) {
            widthFolded.append(nfkcNormalizer().normalize(icu::UnicodeString(c), status));
            if (U_FAILURE(status)) return text;
        } else {
            widthFolded.append(c);
        }
    }
    // Puts back together what the first step split and the mark removal left, such as Korean
    // syllables.
    const icu::UnicodeString composed = nfcNormalizer().normalize(widthFolded, status);
    return U_SUCCESS(status) ? fromIcu(composed) : text;
}

bool foldedEqual(const QString &a, const QString &b)
{
    return folded(a) == folded(b);
}

namespace {

// Folding a plain ASCII cluster is lower-casing it; everything else goes through ICU.
QString foldedCharacter(QStringView character)
{
    // Must give the same result as folded for ASCII, because FoldedText searches text folded here
    // for needles folded there.
    if (!isAscii(character)) return folded(character.toString());
    QString lower = character.toString();
    for (QChar &c : lower)
        if (c >= u'A' && c <= u'Z') c = QChar(char16_t(c.unicode() + 0x20));
    return lower;
}

} // namespace

// Folds cluster by cluster and notes where each one begins in the folded text, with the total size
// as a last entry. "Éß" gives "ess" with starts 0, 1, 3, so a hit can be led back to whole
// characters of the original.
FoldedText::FoldedText(const QString &text) : m_characters(text)
{
    m_foldedStart.reserve(size_t(m_characters.count()) + 1);
    m_folded.reserve(text.size());
    for (qsizetype i = 0; i < m_characters.count(); ++i) {
        m_foldedStart.push_back(m_folded.size());
        m_folded += foldedCharacter(m_characters.at(i));
    }
    m_foldedStart.push_back(m_folded.size());
}

std::optional<TextRange> FoldedText::find(const QString &needle, qsizetype from) const
{
    return findFoldedNeedle(text::folded(needle), from);
}

// The needle must be folded already; from and the result are offsets in the original text. A hit
// counts only if it begins and ends on a cluster boundary: in "Éß" the needle "ss" gives {1,2},
// while "s" gives nothing, as it would be half of the "ß".
std::optional<TextRange> FoldedText::findFoldedNeedle(const QString &foldedNeedle, qsizetype from) const
{
    if (foldedNeedle.isEmpty() || from > m_characters.text().size()) return std::nullopt;
    auto characterStartingAt = [&](qsizetype foldedOffset) -> qsizetype {
        auto it = std::lower_bound(m_foldedStart.begin(), m_foldedStart.end(), foldedOffset);
        if (it == m_foldedStart.end() || *it != foldedOffset) return -1;
        // Characters that fold to nothing share an offset; a hit begins at the first of them.
        return qsizetype(it - m_foldedStart.begin());
    };
    // From the first character at or after `from`, not from the start: callers step through a
    // text hit by hit, and a hit before `from` is never the answer.
    qsizetype low = 0;
    qsizetype high = m_characters.count();
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (m_characters.offset(middle) < from)
            low = middle + 1;
        else
            high = middle;
    }
    // low may equal the cluster count when from is at the end; the table's extra last entry keeps
    // this lookup in range.
    const qsizetype searchFrom = m_foldedStart[size_t(low)];
    // Moves on by one unit after a refused hit, not by the needle's length, so a valid hit that
    // overlaps the refused one is still found.
    for (qsizetype at = m_folded.indexOf(foldedNeedle, searchFrom); at >= 0;
         at = m_folded.indexOf(foldedNeedle, at + 1)) {
        const qsizetype first = characterStartingAt(at);
        // Possible even though the search starts at from: a cluster before from that folds to
        // nothing shares its folded offset with the one after it.
        if (first < 0 || m_characters.offset(first) < from) continue;
        // Here too the first cluster at that offset is taken, so clusters after the hit that fold
        // to nothing are left out of the range.
        const qsizetype end = characterStartingAt(at + foldedNeedle.size());
        if (end < 0) continue;
        return TextRange{m_characters.offset(first), m_characters.offset(end)};
    }
    return std::nullopt;
}

// Folds the whole haystack on each call; to search one text repeatedly, build a FoldedText once.
// An empty needle is never found.
std::optional<TextRange> findFolded(const QString &haystack, const QString &needle, qsizetype from)
{
    if (needle.isEmpty()) return std::nullopt;
    return FoldedText(haystack).find(needle, from);
}

bool containsFolded(const QString &haystack, const QString &needle)
{
    return findFolded(haystack, needle).has_value();
}

// ---- Words ------------------------------------------------------------------------------------

std::vector<TextRange> wordRanges(const QString &text)
{
    std::vector<TextRange> words;
    forEachSegment(text, BreakKind::word, [&](qsizetype start, qsizetype end, int32_t status) {
        // Statuses below this limit mark spaces and punctuation, which the iterator reports as
        // segments too. "a, b" gives {0,1} and {3,4}.
        if (status >= UBRK_WORD_NONE_LIMIT) words.push_back({start, end});
    });
    return words;
}

// ---- Regular expressions --------------------------------------------------------------------

Regex::Regex(const QString &pattern, bool caseInsensitive) : m_source(pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(uchars(pattern), int32_t(pattern.size())),
                                   caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    // A pattern that does not compile leaves m_pattern null. withMatcher then returns its
    // fallback, so such a regex matches nothing and replaces nothing.
    if (U_SUCCESS(status)) m_pattern = std::move(compiled);
}

namespace {

// Entry 0 is the whole match. A group that took no part keeps its place as an empty entry, so
// indexes stay equal to group numbers: (a)|(b) on "b" gives {0,1}, nothing, {0,1}.
RegexMatch currentMatch(const icu::RegexMatcher &matcher)
{
    RegexMatch match;
    const int32_t groups = matcher.groupCount();
    match.groups.reserve(size_t(groups) + 1);
    for (int32_t g = 0; g <= groups; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        if (U_FAILURE(status) || start < 0)
            match.groups.push_back(std::nullopt);
        else
            match.groups.push_back(TextRange{start, end});
    }
    return match;
}

} // namespace

namespace {

// Operations on this thread that gave up at their step limit (or ran out of backtracking stack).
thread_local std::uint64_t regexOperationsGivenUp = 0;

// status after a match operation: a failure here is the engine giving up, not a bad pattern.
bool gaveUp(UErrorCode status)
{
    // The count only goes up and is never reset, so several watches can be open at once, each
    // comparing with its own starting value.
    if (U_FAILURE(status)) ++regexOperationsGivenUp;
    return U_FAILURE(status);
}

} // namespace

// Remembers this thread's count. limitReached must therefore be asked on the same thread, and it
// covers every regex operation run there since, through whichever Regex object.
RegexLimitWatch::RegexLimitWatch() : m_start(regexOperationsGivenUp) {}

bool RegexLimitWatch::limitReached() const
{
    return regexOperationsGivenUp != m_start;
}

namespace {

// Runs use on a fresh matcher over text; the compiled pattern is shared, a matcher never is.
template <typename Result, typename Use>
Result withMatcher(const icu::RegexPattern *pattern, const QString &text, Result fallback, Use &&use)
{
    if (!pattern) return fallback;
    const icu::UnicodeString input = icuView(text); // the matcher references it: keep it alive
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return fallback;
    // Turns runaway backtracking into an error status after a bounded number of steps; gaveUp then
    // counts it.
    matcher->setTimeLimit(Regex::matchStepLimit, status);
    if (U_FAILURE(status)) return fallback;
    // The matcher and the view end with this call, so use must return offsets or copies, nothing
    // that points into either.
    return use(*matcher);
}

} // namespace

std::vector<RegexMatch> Regex::matchAll(const QString &text) const
{
    return withMatcher(m_pattern.get(), text, std::vector<RegexMatch>{}, [](icu::RegexMatcher &matcher) {
        std::vector<RegexMatch> matches;
        UErrorCode status = U_ZERO_ERROR;
        while (matcher.find(status) && U_SUCCESS(status)) matches.push_back(currentMatch(matcher));
        if (gaveUp(status)) matches.clear(); // a partial list would change the text
        return matches;
    });
}

std::optional<RegexMatch> Regex::firstMatch(const QString &text) const
{
    return withMatcher(m_pattern.get(), text, std::optional<RegexMatch>{},
                       [](icu::RegexMatcher &matcher) -> std::optional<RegexMatch> {
                           UErrorCode status = U_ZERO_ERROR;
                           const bool found = matcher.find(status);
                           // gaveUp is asked first so that a failure is counted; testing found
                           // first would skip the count, as a failed find reports false.
                           if (gaveUp(status) || !found) return std::nullopt;
                           return currentMatch(matcher);
                       });
}

bool Regex::matchesWhole(const QString &text) const
{
    return withMatcher(m_pattern.get(), text, false, [](icu::RegexMatcher &matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool whole = matcher.matches(status);
        return !gaveUp(status) && whole;
    });
}

// The template follows ICU's syntax, where $1 inserts a group and a backslash escapes. With no
// match, a bad pattern or an operation that gave up, the text comes back unchanged.
QString Regex::replaceAll(const QString &text, const QString &replacementTemplate) const
{
    return withMatcher(m_pattern.get(), text, text, [&](icu::RegexMatcher &matcher) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher.find(status);
        if (gaveUp(status) || !found) return text; // the common case: nothing to replace
        // Rewinds after the probe above, so that the first match is replaced too.
        matcher.reset();
        const icu::UnicodeString result = matcher.replaceAll(icuView(replacementTemplate), status);
        // A bad template fails here too; counting it as giving up only makes its caller safer.
        return gaveUp(status) ? text : fromIcu(result);
    });
}

// Works from the last match to the first, so a replacement of another length never shifts a range
// still to come: in "1 en 2" the 2 at {5,6} goes first and {0,1} still holds. convert sees the
// text with the later matches already replaced, and returns nothing to leave a match alone.
QString replaceMatchesFromEnd(const QString &text, const Regex &regex, const MatchConversion &convert)
{
    const std::vector<RegexMatch> matches = regex.matchAll(text);
    QString current = text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const TextRange range = it->range();
        // Skips a range that would cut a surrogate pair in two.
        if (!fitsIn(range, current)) continue;
        if (std::optional<QString> replacement = convert(current, *it))
            current.replace(range.start, range.length(), *replacement);
    }
    return current;
}

} // namespace klarinto::text
