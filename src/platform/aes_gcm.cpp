/*
 * Encrypts and decrypts byte arrays with AES-256-GCM through OpenSSL's EVP interface. seal writes
 * nonce, ciphertext and tag into one buffer, and open takes the same layout apart, so the two must
 * change together. Every failure, from a wrong key length to a failed OpenSSL call, ends in an
 * empty optional without saying which step failed.
 */
#include "platform/aes_gcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace klarinto::aes_gcm {

namespace {

struct CipherContextDeleter {
    // Lets the context be freed on every return path, including the early ones.
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

} // namespace

std::optional<QByteArray> seal(const SecureBytes &key, QByteArrayView plaintext)
{
    // EVP lengths are int. Subtracting the 28 bytes of nonce and tag keeps the whole box within
    // that range, so that open accepts its size too.
    if (key.size() != keySize || plaintext.size() > std::numeric_limits<int>::max() - qsizetype(minimumCombinedSize))
        return std::nullopt;
    // Five bytes of plaintext give a box of 33: the nonce at 0, the ciphertext at 12, the tag at
    // 17.
    QByteArray box(qsizetype(nonceSize) + plaintext.size() + qsizetype(tagSize), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(box.data());
    // Drawn anew for each box, because GCM loses its protection when a nonce repeats under one
    // key.
    if (RAND_bytes(out, int(nonceSize)) != 1) return std::nullopt;

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. The tag exists only after the final step, which adds no bytes of its own in
    // GCM.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), out) != 1 ||
        EVP_EncryptUpdate(context.get(), out + nonceSize, &length, bytes(plaintext), int(plaintext.size())) != 1 ||
        length != plaintext.size() || EVP_EncryptFinal_ex(context.get(), out + nonceSize + length, &length) != 1 ||
        length != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), out + nonceSize + plaintext.size()) != 1)
        return std::nullopt;
    return box;
}

std::optional<QByteArray> open(const SecureBytes &key, QByteArrayView combined)
{
    // A box of exactly 28 bytes is valid and holds an empty plaintext; anything shorter would make
    // cipherLength negative.
    if (key.size() != keySize || combined.size() < qsizetype(minimumCombinedSize) ||
        combined.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    const auto *in = bytes(combined);
    const int cipherLength = int(combined.size() - qsizetype(minimumCombinedSize));
    QByteArray plaintext(cipherLength, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plaintext.data());
    // The tag must be handed over as writable memory; copy it rather than cast away const.
    unsigned char tag[tagSize];
    std::copy(in + nonceSize + cipherLength, in + combined.size(), tag);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // DecryptUpdate already writes plaintext before anything is authenticated. The tag must be set
    // before DecryptFinal, which checks it; the buffer is returned only if that succeeds, so an
    // altered box or a different key yields nothing.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), in) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &length, in + nonceSize, cipherLength) != 1 || length != cipherLength ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + length, &length) != 1)
        return std::nullopt;
    return plaintext;
}

std::optional<SecureBytes> randomBytes(std::size_t count)
{
    SecureBytes result(count);
    // The count is compared first, because RAND_bytes takes an int and a larger value would be
    // changed by the cast.
    if (count > std::size_t(std::numeric_limits<int>::max()) || RAND_bytes(result.data(), int(count)) != 1)
        return std::nullopt;
    return result;
}

} // namespace klarinto::aes_gcm
