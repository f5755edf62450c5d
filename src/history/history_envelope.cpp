/*
 * Wraps history bytes in a header and an encrypted box and unwraps them again, throwing on failure
 * so that callers never receive a partial result.
 */
#include "history/history_envelope.h"

#include "platform/aes_gcm.h"

namespace klarinto {

namespace {
[[noreturn]] void fail(HistoryEncryptionError::Code code)
{
    throw HistoryEncryptionError{code};
}
} // namespace

// Looks only at the prefix; on false, the store's load tries the bytes as plaintext records
// instead.
bool hasHistoryFileHeader(QByteArrayView file)
{
    return file.startsWith(historyFileHeader);
}

QByteArray sealHistory(QByteArrayView plaintext, const SecureBytes &key)
{
    if (key.size() != aes_gcm::keySize) fail(HistoryEncryptionError::Code::invalidKey);
    auto box = aes_gcm::seal(key, plaintext);
    if (!box) fail(HistoryEncryptionError::Code::invalidEnvelope);
    QByteArray file;
    file.reserve(historyFileHeader.size() + box->size());
    file.append(historyFileHeader);
    file.append(*box);
    return file;
}

QByteArray openHistory(QByteArrayView file, const SecureBytes &key)
{
    if (key.size() != aes_gcm::keySize || !hasHistoryFileHeader(file))
        fail(HistoryEncryptionError::Code::invalidEnvelope);
    // The header check above keeps this slice in range: a file of just the 19 header bytes yields
    // an empty box.
    auto plaintext = aes_gcm::open(key, file.sliced(historyFileHeader.size()));
    if (!plaintext) fail(HistoryEncryptionError::Code::invalidEnvelope);
    return *plaintext;
}

} // namespace klarinto
