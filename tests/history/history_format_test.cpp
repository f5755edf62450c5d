/*
 * Pins down how the dictation history is stored: the JSON text of the records, the encrypted file
 * around it, and the splitting and trimming of text. Records are encoded to a compact array,
 * sealed under a 32-byte key behind a text header, and read back along the reverse path. One test
 * also opens the sealed file with plain OpenSSL calls, so a mistake shared by sealing and opening
 * cannot hide. The encryption layer reports failure by exception, the JSON decoder by an empty
 * optional.
 */
#include "history/dictation_history_record.h"
#include "history/history_envelope.h"
#include "platform/aes_gcm.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <optional>

using namespace klarinto;

namespace {

// Builds a repeatable key. The step of 13 wraps at 256, so seed 7 gives 7, 20, 33 and so on, with
// 11 at index 20; another seed shifts every byte.
SecureBytes fixedKey(unsigned char seed = 7)
{
    SecureBytes key(32);
    for (size_t i = 0; i < key.size(); ++i) key.data()[i] = static_cast<unsigned char>(seed + i * 13);
    return key;
}

// Decrypts a history file with OpenSSL directly, sharing nothing with the code under test but the layout.
std::optional<QByteArray> independentlyDecrypt(const QByteArray &file, const SecureBytes &key)
{
    // The order is header, nonce, ciphertext, tag. A file of exactly 47 bytes passes the check and
    // holds an empty plaintext; one byte less would make the cipher length negative.
    const int header = 19, nonce = 12, tag = 16;
    if (file.size() < header + nonce + tag) return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const int cipherLength = int(file.size()) - header - nonce - tag;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(cipherLength, '\0');
    int length = 0;
    QByteArray tagBytes = file.right(tag);
    // The nonce length needs no call because 12 bytes is the GCM default. No additional data is
    // supplied, so the tag matches only if the sealer supplied none either. The tag has to be set
    // before the final call, which compares it and fails on a mismatch.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes + header) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, bytes + header + nonce,
                          cipherLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag, tagBytes.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + length, &length) != 1)
        return std::nullopt;
    return out;
}

// Encoding changes two of these values: the 700 milliseconds disappear and the lowercase id
// becomes uppercase. The quotes and accented letter exercise JSON escaping and UTF-8.
DictationHistoryRecord sampleRecord()
{
    DictationHistoryRecord r;
    r.id = QUuid::fromString(QStringLiteral("6f1c2a4e-9b3d-4c8e-a1f2-0d9e8c7b6a50"));
    r.createdAt = QDateTime::fromString(QStringLiteral("2025-03-14T09:26:53.700Z"), Qt::ISODateWithMs);
    r.transcript = QStringLiteral("Hallo \"wereld\" één");
    r.wordCount = 3;
    r.captureDuration = 2.5;
    return r;
}

} // namespace

TEST(HistoryFileFormat, WritesHeaderThenASealedBoxThatOpenSSLOpensToTheCompactArray)
{
    auto withApp = sampleRecord();
    withApp.targetApp = DictationTargetApp{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Teksteditor")};
    auto withoutBundle = sampleRecord();
    withoutBundle.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000AB"));
    withoutBundle.targetApp = DictationTargetApp{std::nullopt, QStringLiteral("Notities")};
    const QByteArray plaintext = encodeHistoryRecords({sampleRecord(), withApp, withoutBundle});

    // Fixes key order and spacing to the byte. A missing app or bundle identifier leaves its key
    // out instead of writing null.
    const QByteArray expected =
        R"([{"id":"6F1C2A4E-9B3D-4C8E-A1F2-0D9E8C7B6A50","createdAt":"2025-03-14T09:26:53Z",)"
        R"("transcript":"Hallo \"wereld\" één","wordCount":3,"captureDuration":2.5},)"
        R"({"id":"6F1C2A4E-9B3D-4C8E-A1F2-0D9E8C7B6A50","createdAt":"2025-03-14T09:26:53Z",)"
        R"("transcript":"Hallo \"wereld\" één","wordCount":3,"captureDuration":2.5,)"
        R"("targetApp":{"bundleIdentifier":"org.gnome.TextEditor","name":"Teksteditor"}},)"
        R"({"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:26:53Z",)"
        R"("transcript":"Hallo \"wereld\" één","wordCount":3,"captureDuration":2.5,"targetApp":{"name":"Notities"}}])";
    EXPECT_EQ(QString::fromUtf8(plaintext), QString::fromUtf8(expected));

    const SecureBytes key = fixedKey();
    const QByteArray file = sealHistory(plaintext, key);
    EXPECT_TRUE(file.startsWith("KLARINTO-HISTORY-1\n"));
    // Header 19, nonce 12 and tag 16 add up to 47; GCM does not pad, so the ciphertext is as long
    // as the plaintext.
    EXPECT_EQ(file.size(), plaintext.size() + 47);
    EXPECT_EQ(independentlyDecrypt(file, key), plaintext);
    EXPECT_EQ(openHistory(file, key), plaintext);

    // A fresh nonce for every seal.
    EXPECT_NE(sealHistory(plaintext, key).mid(19, 12), file.mid(19, 12));
    // The empty history is the sealed "[]".
    EXPECT_EQ(sealHistory(encodeHistoryRecords({}), key).size(), 49);
}

TEST(HistoryFileFormat, RejectsTamperedOrForeignFiles)
{
    const SecureBytes key = fixedKey();
    const QByteArray file = sealHistory(encodeHistoryRecords({sampleRecord()}), key);
    const auto flip = [&](qsizetype at) {
        QByteArray f = file;
        f[at] = char(f[at] ^ 0x01);
        return f;
    };
    struct Row {
        const char *name;
        QByteArray bytes;
    };
    // Offset 19 + 5 lies in the nonce and 19 + 12 + 4 in the ciphertext. The short box is 46
    // bytes, one below the minimum. The truncated row loses its last ciphertext byte but keeps the
    // whole tag, so its length is plausible and authentication has to reject it.
    const Row rows[] = {
        {"header", flip(3)},
        {"nonce", flip(19 + 5)},
        {"ciphertext", flip(19 + 12 + 4)},
        {"tag", flip(file.size() - 1)},
        {"short box", file.left(19 + 27)},
        {"header only", file.left(19)},
        {"truncated ciphertext", file.left(file.size() - 17) + file.right(16)},
        {"plaintext without header", encodeHistoryRecords({sampleRecord()})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            openHistory(row.bytes, key);
            ADD_FAILURE() << "opened";
        } catch (const HistoryEncryptionError &e) {
            EXPECT_EQ(e.code, HistoryEncryptionError::Code::invalidEnvelope);
        }
    }
    // A wrong key shows up as a tag that does not match, so it shares its code with a damaged
    // file.
    try {
        openHistory(file, fixedKey(8));
        ADD_FAILURE() << "opened under another key";
    } catch (const HistoryEncryptionError &e) {
        EXPECT_EQ(e.code, HistoryEncryptionError::Code::invalidEnvelope);
    }
    try {
        sealHistory("[]", SecureBytes(16));
        ADD_FAILURE() << "sealed with a short key";
    } catch (const HistoryEncryptionError &e) {
        EXPECT_EQ(e.code, HistoryEncryptionError::Code::invalidKey);
    }
}

TEST(HistoryFileFormat, ReadsRecordsInAnyKeyOrderAndLosesFractionsOfSeconds)
{
    // The decoder accepts shuffled keys, an unknown key, a null targetApp and a whole-number
    // duration. The +01:00 offset turns 10:00 into 09:00 UTC.
    const QByteArray json =
        R"([{"transcript":"b","captureDuration":1,"wordCount":1,"createdAt":"2025-03-14T10:00:00+01:00",)"
        R"("id":"6f1c2a4e-9b3d-4c8e-a1f2-0d9e8c7b6a50","extra":true,"targetApp":null},)"
        R"({"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a",)"
        R"("wordCount":1,"captureDuration":0.5,"targetApp":{"name":"Notities","bundleIdentifier":null}}])";
    auto records = decodeHistoryRecords(json);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 2);
    EXPECT_EQ((*records)[0].createdAt, QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC));
    EXPECT_FALSE((*records)[0].targetApp);
    EXPECT_EQ((*records)[1].targetApp, (DictationTargetApp{std::nullopt, QStringLiteral("Notities")}));

    // Encoding cuts 53.700 down to 53 seconds and does not round to 54. The decoder refuses
    // fractions in createdAt, so writing one would make the file unreadable.
    auto roundTrip = decodeHistoryRecords(encodeHistoryRecords({sampleRecord()}));
    ASSERT_TRUE(roundTrip);
    EXPECT_EQ(roundTrip->front().createdAt, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC));
}

TEST(HistoryFileFormat, OneBadRecordMakesTheWholeFileUnreadable)
{
    const QByteArray good = R"({"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z",)"
                            R"("transcript":"a","wordCount":1,"captureDuration":0.5})";
    // After the two rows with a wrong outer shape, each row spoils one thing, such as a missing
    // field, a date without a time, or a count that is text, fractional, negative or the largest
    // signed 64-bit integer. In the last row a valid record does not rescue the array from the
    // bare 3.
    const QByteArray rows[] = {
        "not json",
        R"({"records":[]})",
        R"([{"createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":1,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","captureDuration":0.5}])",
        R"([{"id":"not-a-uuid","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":1,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14","transcript":"a","wordCount":1,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01.5Z","transcript":"a","wordCount":1,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":"1","captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":1.5,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":1,"captureDuration":0.5,"targetApp":{"bundleIdentifier":"x"}}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":-1,"captureDuration":0.5}])",
        R"([{"id":"00000000-0000-4000-8000-0000000000AB","createdAt":"2025-03-14T09:00:01Z","transcript":"a","wordCount":9223372036854775807,"captureDuration":0.5}])",
        "[" + good + ",3]",
    };
    // Proves the shared record valid, so the last row can only fail because of the 3.
    ASSERT_TRUE(decodeHistoryRecords("[" + good + "]"));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.toStdString());
        EXPECT_FALSE(decodeHistoryRecords(row));
    }
}

TEST(HistoryWords, SplitsAtWhiteSpaceAndEveryLineBreak)
{
    struct Row {
        QString text;
        qsizetype words;
    };
    // The fourth row puts six different separators between seven letters. No-break and ideographic
    // spaces also separate words, while combining accents stay with their letter.
    const Row rows[] = {
        {QString(), 0},
        {QStringLiteral("   \n\t "), 0},
        {QStringLiteral("  twee   woorden  \n"), 2},
        {QStringLiteral("a\u000Bb\u000Cc\rd\u0085e\u2028f\u2029g"), 7},
        {QStringLiteral("non\u00A0breaking\u3000ideographic"), 3},
        {QStringLiteral("e\u0301\u0301n x"), 2},
        // A space that carries a combining mark is still a space.
        {QStringLiteral("a \u0301b"), 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(splitIntoWords(row.text).size(), row.words);
    }
    EXPECT_EQ(splitIntoWords(QStringLiteral(" één\ttwee ")),
              (QStringList{QStringLiteral("één"), QStringLiteral("twee")}));
    // The no-break space and paragraph separator go from the ends; the double space inside stays.
    EXPECT_EQ(trimHistoryText(QStringLiteral("\u2029 \n tekst  met ruimte\u00A0\r\n")),
              QStringLiteral("tekst  met ruimte"));
}
