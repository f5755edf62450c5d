/*
 * Splits each token of two or more bytes again under its own rank to recover the two parts it was
 * merged from, because the ranks file itself lists no merges. Special tokens then take the ids
 * after the ranks in the order they are added, so that order is part of the result.
 */
#pragma once

// Builds a tokenizer.json-shaped text from OpenAI's published multilingual.tiktoken ranks and
// the Whisper special tokens, the way the published tokenizer.json is laid out.

#include "asr/tokenizer.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace klarinto::asr::test {

// Collects six bits per character and writes a byte as soon as eight are there. Characters outside
// the alphabet, such as = padding, are skipped and leftover bits dropped: "IQ==" gives 8 and 16,
// so 528 in twelve bits, whose upper eight are 33, a '!'.
inline std::string base64Decode(const std::string &in)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int buffer = 0, bits = 0;
    for (char c : in) {
        const int v = value(c);
        if (v < 0) continue;
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The buffer is not cleared between bytes, so the mask cuts off the bits already
            // written.
            out += char((buffer >> bits) & 0xff);
        }
    }
    return out;
}

inline std::map<std::string, int> readTiktokenRanks(const std::filesystem::path &path)
{
    std::ifstream in(path);
    // Keyed by raw bytes. A token listed twice keeps its last rank, and a file that does not open
    // gives an empty map.
    std::map<std::string, int> ranks;
    std::string token;
    int rank;
    while (in >> token >> rank) ranks[base64Decode(token)] = rank;
    return ranks;
}

// Rank-ordered byte-pair merging, as the ranks define it: repeatedly join the adjacent pair
// whose joined bytes have the lowest rank (below `limit`). Independent of any merges list.
inline std::vector<std::string> rankBpe(const std::unordered_map<std::string, int> &ranks, const std::string &bytes,
                                        int limit = INT_MAX)
{
    std::vector<std::string> parts;
    for (char c : bytes) parts.emplace_back(1, c);
    while (parts.size() > 1) {
        int best = INT_MAX;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            auto it = ranks.find(parts[i] + parts[i + 1]);
            if (it != ranks.end() && it->second < limit && it->second < best) {
                best = it->second;
                at = i;
            }
        }
        if (best == INT_MAX) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + std::ptrdiff_t(at) + 1);
    }
    return parts;
}

// A code's position decides its token id, so the order must stay as it is.
inline const std::vector<std::string> &whisperLanguageCodes()
{
    static const std::vector<std::string> codes = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt",  "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",  "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv",  "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",  "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi",  "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return codes;
}

inline std::string whisperTokenizerJson(const std::filesystem::path &tiktoken)
{
    const auto ordered = readTiktokenRanks(tiktoken);
    std::unordered_map<std::string, int> ranks(ordered.begin(), ordered.end());
    std::vector<std::pair<int, std::string>> byRank;
    for (const auto &[bytes, rank] : ordered) byRank.emplace_back(rank, bytes);
    std::sort(byRank.begin(), byRank.end());
    // A token can be a fragment of a UTF-8 character, which a JSON string cannot hold, so each
    // byte is mapped on its own.
    auto mapped = [](const std::string &bytes) {
        std::string out;
        for (char c : bytes) out += byteToUnicode(std::uint8_t(c));
        return out;
    };
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    for (const auto &[rank, bytes] : byRank) {
        vocab[mapped(bytes)] = rank;
        if (bytes.size() < 2) continue;
        // The token's own rank as limit stops the merging one step short. For "abc" of rank 400
        // and "ab" of rank 300, a and b join, but ab and c would give rank 400, which is not below
        // the limit, so these two parts remain.
        const auto parts = rankBpe(ranks, bytes, rank);
        if (parts.size() == 2) merges.push_back(mapped(parts[0]) + " " + mapped(parts[1]));
    }
    nlohmann::json added = nlohmann::json::array();
    // Relies on ranks that run from 0 without gaps: 50257 of them make 50257 the first free id,
    // and "en", added third, gets 50259.
    int id = int(byRank.size());
    auto add = [&](const std::string &content, bool special = true) {
        added.push_back({{"id", id++}, {"content", content}, {"special", special}});
    };
    add("<|endoftext|>");
    add("<|startoftranscript|>");
    for (const auto &code : whisperLanguageCodes()) add("<|" + code + "|>");
    for (const char *s :
         {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>", "<|notimestamps|>"})
        add(s);
    for (int i = 0; i <= 1500; ++i) {
        char text[16];
        // Steps of 0.02 s: i = 75 gives 1 and 25 * 2, so <|1.50|>, and the last, 1500, gives
        // <|30.00|>.
        std::snprintf(text, sizeof text, "<|%d.%02d|>", i / 50, (i % 50) * 2);
        add(text, false); // the published file does not mark timestamps special
    }
    nlohmann::json doc = {{"added_tokens", added}, {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    return doc.dump();
}

} // namespace klarinto::asr::test
