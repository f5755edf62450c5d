/*
 * Loads a byte-level BPE vocabulary from JSON and turns text into token ids and back. Loading maps
 * each vocabulary key from its printable alphabet to raw bytes, and all later lookups work on raw
 * bytes. Encoding splits text into pieces with pretokenize, then bpe joins the byte tokens of each
 * piece by merge rank. Decoding joins the tokens' bytes first and repairs UTF-8 last. Added tokens
 * sit in their own maps, which encoding does not consult, and SpecialTokens::from looks up its ids
 * by text in a loaded tokenizer.
 */
#include "asr/tokenizer.h"

#include "asr/error.h"
#include "asr/model_config.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <climits>

namespace klarinto::asr {

namespace {

// Picks the shortest form by range and does not check for surrogates or values above U+10FFFF, so
// the caller must pass a scalar value. U+0120 becomes 0xc4 0x80 | 0x20, that is c4 a0.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when the bytes there are not a
// valid, shortest-form sequence of a scalar value.
int decodeUtf8(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b0 = std::uint8_t(s[i]);
    int length;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 and up would pass U+10FFFF, so they
    // fail here along with stray continuation bytes.
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        length = 2;
        cp = b0 & 0x1f;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        cp = b0 & 0x0f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        cp = b0 & 0x07;
    } else
        return 0;
    if (i + length > s.size()) return 0;
    // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac. cp is overwritten
    // even when a later byte fails, so callers must test the returned length before using it.
    for (int k = 1; k < length; ++k) {
        const auto b = std::uint8_t(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    // Two-byte forms need no test here, because a lead of 0xc2 or more already gives at least
    // 0x80.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return length;
}

// The length of the longest start of a well-formed sequence at `i` (at least 1): the bytes one
// U+FFFD stands for, so a cut or broken character costs one replacement, not one per byte.
std::size_t maximalSubpart(std::string_view s, std::size_t i)
{
    const auto b0 = std::uint8_t(s[i]);
    int length;
    // Four lead bytes narrow this range: e0 and f0 to shut out overlong forms, ed to shut out
    // surrogates, f4 to stay within U+10FFFF.
    std::uint8_t low = 0x80, high = 0xbf; // the range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf)
        length = 2;
    else if (b0 >= 0xe0 && b0 <= 0xef) {
        length = 3;
        if (b0 == 0xe0) low = 0xa0;
        if (b0 == 0xed) high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        length = 4;
        if (b0 == 0xf0) low = 0x90;
        if (b0 == 0xf4) high = 0x8f;
    } else
        return 1;
    std::size_t n = 1;
    while (n < std::size_t(length) && i + n < s.size()) {
        const auto b = std::uint8_t(s[i + n]);
        // Only the second byte has the narrowed range. f0 9f 98 followed by "a" gives 3, while ed
        // a0 80 gives 1, since a0 is above 9f; its other two bytes are then counted one by one.
        if (n == 1 ? (b < low || b > high) : (b & 0xc0) != 0x80) break;
        ++n;
    }
    return n;
}

// Printable bytes keep their own value as code point; the other 68 take 256 to 323 in byte order.
// Space (32) is the 33rd of those and becomes U+0120. The order of assignment must not change,
// because vocabulary keys are written in this alphabet.
std::array<std::string, 256> makeByteTable()
{
    std::array<std::string, 256> table;
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        appendUtf8(table[b], char32_t(printable ? b : next++));
    }
    return table;
}

enum class CharClass { letter, number, space, other };

struct Unit { // one code point, or one stray byte of invalid UTF-8
    // Offset and length count bytes of the input, so a piece can be cut from the original text
    // without copying it.
    std::size_t offset;
    std::size_t length;
    CharClass cls;
    char32_t cp;
};

// Combining marks fall under other, so "e" followed by U+0301 ends a letter run, while the
// precomposed letter does not.
CharClass classify(char32_t cp)
{
    if (u_isUWhiteSpace(UChar32(cp))) return CharClass::space;
    switch (u_charType(UChar32(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return CharClass::letter;
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return CharClass::number;
    default:
        return CharClass::other;
    }
}

// A token id from the file, range-checked at full width before it becomes an int: 4294967301 is
// out of range, never 5.
std::optional<int> fileTokenId(const nlohmann::json &value)
{
    // The vocabulary table is resized to the highest id plus one, so this bound also limits how
    // much memory one entry can claim.
    constexpr long long largest = 10'000'000;
    // Unsigned values are read as unsigned first; one above the signed 64-bit range would
    // otherwise change value before the comparison. Numbers written as floating point are refused
    // further down.
    if (value.is_number_unsigned()) {
        const auto id = value.get<unsigned long long>();
        return id <= largest ? std::optional<int>(int(id)) : std::nullopt;
    }
    if (!value.is_number_integer()) return std::nullopt;
    const auto id = value.get<long long>();
    return id >= 0 && id <= largest ? std::optional<int>(int(id)) : std::nullopt;
}

// Puts left in the high half and right in the low half, so (1, 2) and (2, 1) get different keys.
// The casts through 32 bits keep sign extension of right from spilling into the high half.
std::uint64_t pairKey(int left, int right)
{
    return (std::uint64_t(std::uint32_t(left)) << 32) | std::uint32_t(right);
}

} // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::string &byteToUnicode(std::uint8_t byte)
{
    static const auto table = makeByteTable();
    return table[byte];
}

// Valid sequences are copied byte for byte. The output can be longer than the input, since one
// stray byte turns into the three bytes of U+FFFD.
std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const int n = decodeUtf8(bytes, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += maximalSubpart(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The pieces are views into text, which must outlive them. They follow each other without gaps, so
// joined together they give back the input exactly.
std::vector<std::string_view> pretokenize(std::string_view text)
{
    std::vector<Unit> units;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        int n = decodeUtf8(text, i, cp);
        if (n == 0) {
            // Unlike sanitizeUtf8, this takes one byte at a time and keeps it in the piece, so
            // encoding loses no bytes. The code point stored here only has to differ from the
            // apostrophe and the space tested below.
            units.push_back({i, 1, CharClass::other, 0xfffd});
            ++i;
        } else {
            units.push_back({i, std::size_t(n), classify(cp), cp});
            i += n;
        }
    }
    std::vector<std::string_view> pieces;
    auto emit = [&](std::size_t from, std::size_t to) { // unit indices [from, to)
        const std::size_t begin = units[from].offset;
        const std::size_t end = units[to - 1].offset + units[to - 1].length;
        pieces.push_back(text.substr(begin, end - begin));
    };
    auto runOf = [&](std::size_t from, CharClass cls) {
        std::size_t j = from;
        while (j < units.size() && units[j].cls == cls) ++j;
        return j;
    };
    const std::size_t n = units.size();
    std::size_t i = 0;
    while (i < n) {
        // Contractions: 's 't 're 've 'm 'll 'd
        if (units[i].cp == U'\'' && i + 1 < n) {
            // Tested only where a piece starts, in lower case, and without looking at what
            // follows: "it's" gives "it" and "'s", "'sun" gives "'s" and "un", but "!'s" gives
            // "!'" and "s" because the symbol run takes the apostrophe.
            const char32_t a = units[i + 1].cp;
            const char32_t b = i + 2 < n ? units[i + 2].cp : 0;
            std::size_t length = 0;
            if (a == U's' || a == U't' || a == U'm' || a == U'd')
                length = 2;
            else if ((a == U'r' && b == U'e') || (a == U'v' && b == U'e') || (a == U'l' && b == U'l'))
                length = 3;
            if (length) {
                emit(i, i + length);
                i += length;
                continue;
            }
        }
        // An optional single space, then letters, numbers or other symbols.
        const std::size_t start = i;
        // body is the unit whose class decides the run; start also covers the space before it.
        // Only U+0020 is joined this way, so a tab or newline before a word stays a piece of its
        // own.
        std::size_t body = i;
        if (units[i].cp == U' ' && i + 1 < n && units[i + 1].cls != CharClass::space) body = i + 1;
        if (units[body].cls != CharClass::space) {
            const std::size_t end = runOf(body, units[body].cls);
            emit(start, end);
            i = end;
            continue;
        }
        // White space: a run, leaving its last character to a following word.
        const std::size_t end = runOf(i, CharClass::space);
        // In "a   b" the run of three gives a piece of two spaces, and the next round takes the
        // third as " b". A run that ends the text, or is one character long, is emitted whole.
        if (end < n && end - i > 1) {
            emit(i, end - 1);
            i = end - 1;
        } else {
            emit(i, end);
            i = end;
        }
    }
    return pieces;
}

Tokenizer Tokenizer::load(const std::string &path)
{
    return fromJson(readTextFile(path), path);
}

// The steps depend on each other: the vocabulary fills m_idOfBytes, which the byte tokens and the
// merges are then looked up in. Failures are reported as AsrError of kind format, prefixed with
// the label.
Tokenizer Tokenizer::fromJson(std::string_view text, const std::string &label)
{
    auto fail = [&](const std::string &what) -> AsrError {
        return AsrError(AsrErrorKind::format, label + ": " + what);
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw fail(std::string("not valid JSON: ") + e.what());
    }
    if (!json.is_object() || !json.contains("model") || !json["model"].is_object()) throw fail("no \"model\" object");
    const auto &model = json["model"];
    // value() throws the JSON library's own exception on a type mismatch, and this part is outside
    // the try block below, so the type is tested first. A model without a type counts as BPE.
    if (model.contains("type") && !model["type"].is_string()) throw fail("model type is not a string");
    if (model.value("type", "BPE") != "BPE") throw fail("model type is not BPE");
    if (!model.contains("vocab") || !model["vocab"].is_object()) throw fail("no vocabulary");
    if (!model.contains("merges") || !model["merges"].is_array()) throw fail("no merges");

    // Reverse of the byte table: code point text → byte.
    std::unordered_map<std::string, std::uint8_t> byteOf;
    for (int b = 0; b < 256; ++b) byteOf[byteToUnicode(std::uint8_t(b))] = std::uint8_t(b);

    Tokenizer t;
    int maxId = -1;
    try {
        // Keys are turned into raw bytes one character at a time: a key of U+0120 followed by
        // "the" is stored as " the".
        for (const auto &[key, value] : model["vocab"].items()) {
            const auto parsed = fileTokenId(value);
            if (!parsed) throw fail("vocabulary id of \"" + key + "\" is invalid");
            const int id = *parsed;
            std::string bytes;
            for (std::size_t i = 0; i < key.size();) {
                char32_t cp;
                const int n = decodeUtf8(key, i, cp);
                auto it = n ? byteOf.find(key.substr(i, n)) : byteOf.end();
                if (it == byteOf.end())
                    throw fail("vocabulary entry \"" + key + "\" is not in the byte-level alphabet");
                bytes += char(it->second);
                i += n;
            }
            // Ids may come in any order and leave gaps; an id that no entry uses keeps an empty
            // string.
            if (id >= int(t.m_bytesOf.size())) t.m_bytesOf.resize(id + 1);
            t.m_bytesOf[id] = bytes;
            if (!t.m_idOfBytes.emplace(bytes, id).second) throw fail("vocabulary has two entries for one token");
            maxId = std::max(maxId, id);
        }
        // With a token for each of the 256 bytes, bpe can start from any input, broken UTF-8
        // included, and has no failure case.
        for (int b = 0; b < 256; ++b) {
            auto it = t.m_idOfBytes.find(std::string(1, char(b)));
            if (it == t.m_idOfBytes.end()) throw fail("vocabulary lacks the token of byte " + std::to_string(b));
            t.m_byteToken[b] = it->second;
        }
        // Returns -1 for a key with a character outside the alphabet or with no vocabulary entry;
        // the merge loop turns that into an error.
        auto idOfKey = [&](const std::string &key) -> int {
            std::string bytes;
            for (std::size_t i = 0; i < key.size();) {
                char32_t cp;
                const int n = decodeUtf8(key, i, cp);
                auto it = n ? byteOf.find(key.substr(i, n)) : byteOf.end();
                if (it == byteOf.end()) return -1;
                bytes += char(it->second);
                i += n;
            }
            auto it = t.m_idOfBytes.find(bytes);
            return it == t.m_idOfBytes.end() ? -1 : it->second;
        };
        // A merge's position in the list is its priority: the lower the rank, the earlier bpe
        // applies it.
        int rank = 0;
        for (const auto &merge : model["merges"]) {
            std::string left, right;
            if (merge.is_string()) {
                const auto s = merge.get<std::string>();
                const auto space = s.find(' ');
                // The alphabet writes the space byte as U+0120, so a plain space can only be the
                // separator and must occur exactly once.
                if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos)
                    throw fail("merge \"" + s + "\" is not two tokens");
                left = s.substr(0, space);
                right = s.substr(space + 1);
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                left = merge[0].get<std::string>();
                right = merge[1].get<std::string>();
            } else {
                throw fail("merge entry " + std::to_string(rank) + " is malformed");
            }
            const int l = idOfKey(left), r = idOfKey(right), m = idOfKey(left + right);
            if (l < 0 || r < 0 || m < 0)
                throw fail("merge \"" + left + " " + right + "\" uses a token outside the vocabulary");
            // emplace leaves an existing entry alone, so a pair listed twice keeps its first,
            // lower rank.
            t.m_merges.emplace(pairKey(l, r), std::make_pair(rank, m));
            ++rank;
        }
        if (json.contains("added_tokens")) {
            if (!json["added_tokens"].is_array()) throw fail("added_tokens is not an array");
            for (const auto &added : json["added_tokens"]) {
                if (!added.is_object() || !added.contains("id") || !added["id"].is_number_integer() ||
                    !added.contains("content") || !added["content"].is_string())
                    throw fail("added token without id or content");
                const auto parsed = fileTokenId(added["id"]);
                if (!parsed) throw fail("added token id out of range");
                const int id = *parsed;
                const auto content = added["content"].get<std::string>();
                if (added.contains("special") && !added["special"].is_boolean())
                    throw fail("added token \"" + content + "\": \"special\" is not a boolean");
                // An added token that does not say whether it is special counts as special, and
                // decode then skips it by default.
                const bool special = added.value("special", true);
                t.m_added[content] = id;
                t.m_addedById[id] = {content, special};
                t.m_addedList.emplace_back(id, content);
                maxId = std::max(maxId, id);
            }
            // Sorting by id gives addedTokens() its promised order, which also puts
            // SpecialTokens::languages in ascending order.
            std::sort(t.m_addedList.begin(), t.m_addedList.end());
        }
    } catch (const nlohmann::json::exception &e) {
        // A value of a type the checks above did not expect: still a malformed tokenizer.
        throw fail(std::string("malformed: ") + e.what());
    }
    // One past the highest id of vocabulary and added tokens together, so gaps are counted too.
    t.m_size = maxId + 1;
    return t;
}

// Appends the piece's tokens to out. With "a b" at rank 0 and "ab ab" at rank 1, "ababc" goes from
// five byte tokens to ab, ab, c and then to abab, c, where no known pair is left.
void Tokenizer::bpe(std::string_view piece, std::vector<int> &out) const
{
    // A piece that is itself a vocabulary entry takes that id directly, without going through the
    // merges.
    if (auto whole = m_idOfBytes.find(std::string(piece)); whole != m_idOfBytes.end()) {
        out.push_back(whole->second);
        return;
    }
    std::vector<int> symbols;
    symbols.reserve(piece.size());
    for (char c : piece) symbols.push_back(m_byteToken[std::uint8_t(c)]);
    while (symbols.size() > 1) {
        int bestRank = INT_MAX, bestMerged = -1;
        std::size_t bestAt = 0;
        for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
            auto it = m_merges.find(pairKey(symbols[k], symbols[k + 1]));
            if (it != m_merges.end() && it->second.first < bestRank) {
                bestRank = it->second.first;
                bestMerged = it->second.second;
                bestAt = k;
            }
        }
        if (bestMerged < 0) break;
        const int left = symbols[bestAt], right = symbols[bestAt + 1];
        std::vector<int> next;
        next.reserve(symbols.size());
        // Replaces every occurrence of the chosen pair in one pass, left to right without overlap:
        // three equal symbols become one merged symbol and one single.
        for (std::size_t k = 0; k < symbols.size();) {
            if (k + 1 < symbols.size() && symbols[k] == left && symbols[k + 1] == right) {
                next.push_back(bestMerged);
                k += 2;
            } else {
                next.push_back(symbols[k++]);
            }
        }
        symbols.swap(next);
    }
    out.insert(out.end(), symbols.begin(), symbols.end());
}

std::vector<int> Tokenizer::encode(std::string_view text) const
{
    std::vector<int> out;
    for (auto piece : pretokenize(text)) bpe(piece, out);
    return out;
}

// Added tokens take precedence where an id is in both tables, as in decode. The bytes are not
// repaired, since one token may hold only part of a character; an unknown id gives an empty
// string.
std::string Tokenizer::tokenBytes(int token) const
{
    if (auto it = m_addedById.find(token); it != m_addedById.end()) return it->second.first;
    if (token >= 0 && token < int(m_bytesOf.size())) return m_bytesOf[token];
    return {};
}

std::string Tokenizer::decode(std::span<const int> tokens, bool skipSpecialTokens) const
{
    std::string bytes;
    for (int token : tokens) {
        if (auto it = m_addedById.find(token); it != m_addedById.end()) {
            if (!(skipSpecialTokens && it->second.second)) bytes += it->second.first;
        } else if (token >= 0 && token < int(m_bytesOf.size())) {
            bytes += m_bytesOf[token];
        }
    }
    // Repair has to wait until all bytes are joined: a character split over two tokens, such as e2
    // 82 and ac, would otherwise turn into replacement characters. Ids found in neither table have
    // added nothing.
    return sanitizeUtf8(bytes);
}

// The content is compared as raw bytes, not in the printable alphabet, so a word with a leading
// space is looked up with a real space. Added tokens win over vocabulary entries.
std::optional<int> Tokenizer::tokenId(std::string_view content) const
{
    if (auto it = m_added.find(std::string(content)); it != m_added.end()) return it->second;
    if (auto it = m_idOfBytes.find(std::string(content)); it != m_idOfBytes.end()) return it->second;
    return std::nullopt;
}

bool Tokenizer::isAdded(int token) const
{
    return m_addedById.count(token) != 0;
}

bool Tokenizer::isSpecial(int token) const
{
    auto it = m_addedById.find(token);
    return it != m_addedById.end() && it->second.second;
}

SpecialTokens SpecialTokens::from(const Tokenizer &tokenizer)
{
    auto required = [&](const char *content) {
        auto id = tokenizer.tokenId(content);
        if (!id) throw AsrError(AsrErrorKind::format, std::string("tokenizer lacks the special token ") + content);
        return *id;
    };
    // Returns the first of the given spellings that exists, or -1 when the tokenizer has none, so
    // users of these fields must check for -1.
    auto optional = [&](std::initializer_list<const char *> contents) {
        for (auto *c : contents)
            if (auto id = tokenizer.tokenId(c)) return *id;
        return -1;
    };
    SpecialTokens s;
    s.endOfText = required("<|endoftext|>");
    s.startOfTranscript = required("<|startoftranscript|>");
    s.translate = required("<|translate|>");
    s.transcribe = required("<|transcribe|>");
    s.noTimestamps = required("<|notimestamps|>");
    s.startOfLm = optional({"<|startoflm|>"});
    s.startOfPrevious = optional({"<|startofprev|>"});
    s.noSpeech = optional({"<|nospeech|>", "<|nocaptions|>"});
    s.timestampBegin = optional({"<|0.00|>"});
    // Needs startOfTranscript and translate to be set already. Both bounds are exclusive, and the
    // size test demands at least one character between the markers.
    for (const auto &[id, content] : tokenizer.addedTokens())
        if (id > s.startOfTranscript && id < s.translate && content.size() > 4 && content.starts_with("<|") &&
            content.ends_with("|>"))
            s.languages.push_back(id);
    return s;
}

std::optional<int> SpecialTokens::language(const Tokenizer &tokenizer, std::string_view code) const
{
    auto id = tokenizer.tokenId("<|" + std::string(code) + "|>");
    // Membership in languages is what makes a code a language: "translate" also forms an existing
    // token, but is refused here.
    if (id && std::find(languages.begin(), languages.end(), *id) != languages.end()) return id;
    return std::nullopt;
}

} // namespace klarinto::asr
