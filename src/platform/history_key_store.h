#pragma once

#include "platform/secure_bytes.h"

namespace klarinto {

// Errors of the history key store and of the history encryption. None of them carries a user text.
struct HistoryEncryptionError {
    enum class Code {
        // The key store answered with a failure; `status` holds its code.
        keychain,
        // The key store cannot be reached right now (no Secret Service on the bus, keyring still
        // locked, a call that timed out). Unlike the other codes this says nothing about the history
        // file, so a caller tries again later instead of treating the file as unreadable.
        keyStoreUnavailable,
        invalidKey,
        invalidEnvelope,
        verificationFailed,
    };

    Code code;
    int status = 0;
};

// Where the history key comes from: one 32-byte secret per user and device.
class HistoryEncryptionKeyStore
{
public:
    virtual ~HistoryEncryptionKeyStore() = default;

    // Returns the key, creating it when there is none. May block on inter-process calls: never call
    // it on the main thread. Throws HistoryEncryptionError.
    virtual SecureBytes loadOrCreateKey() = 0;
    // Puts a new key in place of the old one, which is gone afterwards, and returns it: whatever was
    // sealed with the old key can no longer be opened by anyone. Same thread rules and errors as
    // loadOrCreateKey.
    virtual SecureBytes replaceKey() = 0;
};

} // namespace klarinto
