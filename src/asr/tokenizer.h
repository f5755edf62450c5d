#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace klarinto::asr {

// Byte-level BPE tokenizer read from a tokenizer.json (vocabulary, merges, added tokens).
class Tokenizer
{
public:
    static Tokenizer fromJson(std::string_view json, const std::string &label);
    static Tokenizer load(const std::string &path);

    // Encodes plain text. Text that looks like a special token ("<|nl|>") is encoded as the
    // characters it consists of, never as the special token: prompts come from user data.
    std::vector<int> encode(std::string_view text) const;
    // Concatenates the tokens' bytes; special tokens appear as their text unless skipped.
    // Byte sequences that are not valid UTF-8 become U+FFFD, one per maximal broken subpart.
    std::string decode(std::span<const int> tokens, bool skipSpecialTokens = true) const;
    // The raw bytes of one token (special tokens: their text).
    std::string tokenBytes(int token) const;

    std::optional<int> tokenId(std::string_view content) const; // vocabulary or added token
    bool isSpecial(int token) const;                            // an added token marked special
    bool isAdded(int token) const; // any added token (timestamps may not be marked special)
    int size() const { return m_size; }

    // Added tokens in id order, with their text.
    const std::vector<std::pair<int, std::string>> &addedTokens() const { return m_addedList; }

private:
    void bpe(std::string_view piece, std::vector<int> &out) const;

    std::vector<std::string> m_bytesOf;                              // id → raw bytes (vocab tokens)
    std::unordered_map<std::string, int> m_idOfBytes;                // raw bytes → id
    std::unordered_map<std::uint64_t, std::pair<int, int>> m_merges; // (left,right) → (rank, merged)
    int m_byteToken[256] = {};
    std::unordered_map<std::string, int> m_added;                      // content → id
    std::unordered_map<int, std::pair<std::string, bool>> m_addedById; // id → (content, special)
    std::vector<std::pair<int, std::string>> m_addedList;
    int m_size = 0;
};

// GPT-2's reversible mapping from bytes to printable code points, as UTF-8 strings.
const std::string &byteToUnicode(std::uint8_t byte);
// Replaces each maximal subpart of an invalid UTF-8 sequence by one U+FFFD (what Python's
// errors="replace" and the WHATWG decoder do): a character cut short becomes one U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
// Splits text the way the byte-level pre-tokenizer does (contractions, words with one leading
// space, numbers, punctuation runs, white space).
std::vector<std::string_view> pretokenize(std::string_view text);

// The special tokens the decoding loop uses, looked up by their text.
struct SpecialTokens {
    int endOfText = -1;
    int startOfTranscript = -1;
    int translate = -1;
    int transcribe = -1;
    int startOfLm = -1;
    int startOfPrevious = -1;
    int noSpeech = -1;
    int noTimestamps = -1;
    int timestampBegin = -1;    // "<|0.00|>", when the vocabulary has timestamps
    std::vector<int> languages; // every "<|xx|>" between start-of-transcript and translate

    static SpecialTokens from(const Tokenizer &tokenizer);
    std::optional<int> language(const Tokenizer &tokenizer, std::string_view code) const;
};

} // namespace klarinto::asr
