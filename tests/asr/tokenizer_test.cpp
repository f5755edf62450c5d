/*
 * Tests text splitting, encoding, decoding, UTF-8 repair and the loading of tokenizer definitions.
 * Tests on the full Whisper vocabulary share one tokenizer, built once per suite, and are skipped
 * when the shared data is absent. Their encodings are compared with a separate rank-based merge,
 * so the expected ids needn't be listed by hand. The other tests need no shared data: they call
 * the free functions directly or build small JSON definitions in memory.
 */
#include "asr/error.h"
#include "asr/tokenizer.h"

#include "asr_test_support.h"
#include "vocabulary_fixture.h"

#include <gtest/gtest.h>

namespace klarinto::asr {
namespace {

// Holds the tokenizer and the rank table as static pointers, because building them for each test
// would repeat the work. The tests only read them, so their order doesn't matter.
class WhisperVocabulary : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without the shared directory both pointers stay null, which SetUp uses as the sign to
        // skip.
        if (auto dir = test::sharedDataDir()) {
            const auto tiktoken = *dir / "multilingual.tiktoken";
            s_tokenizer = new Tokenizer(Tokenizer::fromJson(test::whisperTokenizerJson(tiktoken), "fixture"));
            const auto ordered = test::readTiktokenRanks(tiktoken);
            s_ranks = new std::unordered_map<std::string, int>(ordered.begin(), ordered.end());
        }
    }
    static void TearDownTestSuite()
    {
        // Deleting null is harmless, so this also works when the data was absent. Clearing the
        // pointers lets a repeated run in the same process start afresh.
        delete s_tokenizer;
        delete s_ranks;
        s_tokenizer = nullptr;
        s_ranks = nullptr;
    }
    void SetUp() override
    {
        if (!s_tokenizer) GTEST_SKIP() << "shared Whisper data (KLARINTO_SHARED_DIR/data/whisper) is absent";
    }
    // The published encoder's answer: rank-ordered merging on each pre-token.
    std::vector<int> reference(const std::string &text) const
    {
        // Merges are made inside one pre-token and never across two, and each resulting part is
        // looked up as an id. at() throws if a part has no rank, so a gap in the table can't pass
        // unnoticed. Since pretokenize is also what is being tested elsewhere, an error in the
        // splitting itself has to show up in the Pretokenizer test.
        std::vector<int> ids;
        for (auto piece : pretokenize(text))
            for (const auto &part : test::rankBpe(*s_ranks, std::string(piece))) ids.push_back(s_ranks->at(part));
        return ids;
    }
    static inline Tokenizer *s_tokenizer = nullptr;
    static inline std::unordered_map<std::string, int> *s_ranks = nullptr;
};

TEST_F(WhisperVocabulary, DutchTextEncodesAsTheRanksDefineAndDecodesBack)
{
    const char *texts[] = {
        "Hallo, hoe gaat het met je?",
        " Ik heb één café en twee ruïnes gezien, naïef toch?",
        "IJsselmeer, ijverig en de Rijksmuseum-collectie",
        "Zo'n huis, 's avonds, m'n fiets en we're done",
        "Om 14:30 uur kost het €12,50 (of 1.234,56 euro).",
        "Emoji 👍🏽 en 🇳🇱 tussen   meerdere\tspaties\n\nen regels",
        "",
        "   ",
    };
    // Each text must give the reference ids and decode back to the same bytes, including runs of
    // spaces, emoji sequences, blank text and the empty string.
    for (const char *text : texts) {
        const auto ids = s_tokenizer->encode(text);
        EXPECT_EQ(ids, reference(text)) << text;
        EXPECT_EQ(s_tokenizer->decode(ids), text);
    }
    // Five bytes must become two tokens. The round trip alone would also succeed if no merges were
    // applied.
    EXPECT_EQ(s_tokenizer->encode("Hallo").size(), 2u) << "a common word is few tokens, not bytes";
}

TEST(Pretokenizer, SplitsLikeTheByteLevelPattern)
{
    struct Case {
        const char *text;
        std::vector<std::string> pieces;
    };
    // A space joins the word, number or punctuation after it, so " '" takes the space and the "s"
    // that follows is no longer the contraction "'s". In a longer whitespace run before text, the
    // last character is split off: "a  b" leaves one space alone and gives the other to "b", while
    // a newline can't join and stands by itself. A run at the end of the text stays whole.
    const Case cases[] = {
        {"Hallo wereld", {"Hallo", " wereld"}},
        {"zo'n 's avonds", {"zo", "'", "n", " '", "s", " avonds"}},
        {"it's 14:30!", {"it", "'s", " 14", ":", "30", "!"}},
        {"a  b\n\nc", {"a", " ", " b", "\n", "\n", "c"}},
        {"één ruïne", {"één", " ruïne"}},
        {"x   ", {"x", "   "}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> pieces;
        for (auto p : pretokenize(c.text)) pieces.emplace_back(p);
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

TEST_F(WhisperVocabulary, InvalidUtf8IsEncodedBytewiseAndDecodedAsReplacement)
{
    const std::string text = "ok \xff\xfe caf\xc3"; // stray bytes and a cut two-byte sequence
    const auto ids = s_tokenizer->encode(text);
    // tokenBytes gives the raw bytes, so joining them must restore even invalid input. Replacement
    // happens only in decode, where 0xff, 0xfe and the cut 0xc3 give one U+FFFD each.
    std::string bytes;
    for (int id : ids) bytes += s_tokenizer->tokenBytes(id);
    EXPECT_EQ(bytes, text);
    EXPECT_EQ(s_tokenizer->decode(ids), "ok \xEF\xBF\xBD\xEF\xBF\xBD caf\xEF\xBF\xBD"); // one per stray byte
    // A character split across tokens decodes whole once both halves are present.
    const auto euro = s_tokenizer->encode("€");
    ASSERT_GE(euro.size(), 1u);
    std::string joined;
    for (int id : euro) joined += s_tokenizer->tokenBytes(id);
    EXPECT_EQ(joined, "€");
}

TEST(Utf8Repair, EachMaximalBrokenSubpartBecomesOneReplacement)
{
    // What Python's bytes.decode("utf-8", errors="replace") gives for each.
    const std::string r = "\xEF\xBF\xBD";
    // Bytes that form a valid beginning are replaced together, so e2 82 gives one replacement. In
    // ed a0 80 the second byte can't follow ed, so ed is replaced alone, and the two continuation
    // bytes left over give one replacement each, three in all.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"caf\xc3", "caf" + r},                   // a two-byte character cut short
        {"\xe2\x82x", r + "x"},                   // a three-byte one cut short, then ASCII
        {"\xf0\x9f\x98", r},                      // a four-byte one cut short
        {"\xe2\x82\xac\xe2", "\xE2\x82\xAC" + r}, // a whole character, then a cut one
        {"\xed\xa0\x80", r + r + r},              // a surrogate is no start of anything valid
        {"\xe0\x80\xaf", r + r + r},              // nor an overlong form
        {"\xf4\x90\x80\x80", r + r + r + r},      // nor a code point above U+10FFFF
        {"\xc0\xaf\xff\x80", r + r + r + r},      // invalid lead bytes and stray continuations
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, // valid text passes untouched
    };
    // PrintToString escapes the bytes, which keeps a failure message readable when the input isn't
    // valid text.
    for (const auto &c : cases) EXPECT_EQ(sanitizeUtf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// Decoding has to join the token bytes before repairing them. The second token begins with the
// lead byte d1, which can't complete the character, so the two pending bytes become a single
// replacement and the following text survives.
TEST_F(WhisperVocabulary, ACharacterCutBetweenTokensDecodesAsOneReplacement)
{
    // 2415 holds the first two bytes of a three-byte character; 20736 starts a new word.
    EXPECT_EQ(s_tokenizer->decode(std::vector<int>{2415, 20736}), "\xEF\xBF\xBD\xD1\x80\xD1\x83\xD0\xB4");
}

TEST_F(WhisperVocabulary, SpecialTokensAreFoundByTextAndNeverInjectedFromText)
{
    // The ids are fixed by the vocabulary, and an off-by-one in the added tokens would shift those
    // after it. An unknown language gives nullopt, not an id.
    const auto special = SpecialTokens::from(*s_tokenizer);
    EXPECT_EQ(special.endOfText, 50257);
    EXPECT_EQ(special.startOfTranscript, 50258);
    EXPECT_EQ(special.languages.size(), 100u);
    EXPECT_EQ(special.language(*s_tokenizer, "nl"), 50271);
    EXPECT_EQ(special.language(*s_tokenizer, "xx"), std::nullopt);
    EXPECT_EQ(special.transcribe, 50360);
    EXPECT_EQ(special.noTimestamps, 50364);
    EXPECT_EQ(special.timestampBegin, 50365);
    EXPECT_EQ(s_tokenizer->size(), 51866);

    // Text that merely looks like a special token must be encoded as ordinary characters, so a
    // transcript or prompt can't switch the language.
    const auto ids = s_tokenizer->encode("<|nl|>");
    EXPECT_EQ(std::find(ids.begin(), ids.end(), 50271), ids.end());
    std::vector<int> withSpecials = {special.startOfTranscript, 50271};
    const auto words = s_tokenizer->encode(" Goedemorgen");
    withSpecials.insert(withSpecials.end(), words.begin(), words.end());
    withSpecials.push_back(special.endOfText);
    // The flag set to true drops special tokens from the text; false writes them out by their
    // content.
    EXPECT_EQ(s_tokenizer->decode(withSpecials, true), " Goedemorgen");
    EXPECT_EQ(s_tokenizer->decode(withSpecials, false), "<|startoftranscript|><|nl|> Goedemorgen<|endoftext|>");
}

TEST(TokenizerFile, RefusesMalformedTokenizers)
{
    // Builds a vocabulary with a token for each of the 256 byte values, since a tokenizer lacking
    // one is refused. dump() escapes keys such as the quote and the backslash, which would
    // otherwise break the JSON.
    std::string byteVocab;
    for (int b = 0; b < 256; ++b) {
        nlohmann::json key = byteToUnicode(std::uint8_t(b));
        byteVocab += (b ? "," : "") + key.dump() + ":" + std::to_string(b);
    }
    // Extra entries must start with a comma because they follow the byte entries directly; ids 0
    // to 255 are taken, so new ones begin at 256.
    auto doc = [&](const std::string &extraVocab, const std::string &merges) {
        return R"({"model":{"type":"BPE","vocab":{)" + byteVocab + extraVocab + R"(},"merges":[)" + merges + "]}}";
    };
    auto withAdded = [&](const std::string &added) {
        return R"({"model":{"type":"BPE","vocab":{)" + byteVocab + R"(},"merges":[]},"added_tokens":[)" + added + "]}";
    };
    // These two show that the helpers produce acceptable files, so the refusals below come from
    // the fault put in and not from the scaffolding.
    EXPECT_NO_THROW(Tokenizer::fromJson(doc(R"(,"ab":256)", R"("a b")"), "t"));
    EXPECT_NO_THROW(Tokenizer::fromJson(withAdded(R"({"id":300,"content":"<|x|>","special":false})"), "t"));
    // Each entry pairs a definition with a fragment of the expected message. The merge "a b" needs
    // "ab" in the vocabulary, and the id 4294967301 is 2^32 + 5, which would turn into a
    // valid-looking 5 if it were cut to 32 bits before the range check.
    const std::pair<std::string, const char *> cases[] = {
        {"{", "not valid JSON"},
        {R"({"model":{"type":"Unigram"}})", "not BPE"},
        {doc("", R"("a b")"), "outside the vocabulary"},
        {doc(R"(,"ab":256)", R"("a b c")"), "not two tokens"},
        {R"({"model":{"type":"BPE","vocab":{"a":0},"merges":[]}})", "lacks the token of byte"},
        {doc(R"(,"x y":256)", ""), "byte-level alphabet"},
        {R"({"model":{"type":3}})", "model type is not a string"},
        {withAdded(R"({"id":300,"content":"<|x|>","special":"yes"})"), "\"special\" is not a boolean"},
        {withAdded(R"({"id":4294967301,"content":"<|x|>"})"), "added token id out of range"},
    };
    for (const auto &[text, expected] : cases) {
        try {
            Tokenizer::fromJson(text, "t");
            ADD_FAILURE() << text.substr(0, 60) << " accepted";
        } catch (const AsrError &e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace klarinto::asr
