#pragma once

#include "platform/secure_bytes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <optional>

// AES-256-GCM in its combined form (nonce ‖ ciphertext ‖ tag) without additional data, and the
// cryptographically secure random source for nonces and keys.
namespace klarinto::aes_gcm {

inline constexpr std::size_t keySize = 32;
inline constexpr std::size_t nonceSize = 12;
inline constexpr std::size_t tagSize = 16;
inline constexpr std::size_t minimumCombinedSize = nonceSize + tagSize;

// Seals under a fresh random nonce. Empty when the key is not 32 bytes or the cipher fails.
std::optional<QByteArray> seal(const SecureBytes &key, QByteArrayView plaintext);

// Empty when the key is not 32 bytes, the box is shorter than nonce and tag, or authentication fails.
std::optional<QByteArray> open(const SecureBytes &key, QByteArrayView combined);

// Empty when the system's random generator fails.
std::optional<SecureBytes> randomBytes(std::size_t count);

} // namespace klarinto::aes_gcm
