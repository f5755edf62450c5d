#pragma once

#include "platform/history_key_store.h"

#include <QString>

#include <chrono>

namespace klarinto {

// The history key as one item of the Secret Service (the desktop keyring), read and written through
// libsecret's binary API. It never prompts: a locked keyring counts as unavailable. The key is kept
// nowhere else.
class KeychainHistoryEncryptionKeyStore final : public HistoryEncryptionKeyStore
{
public:
    static inline const QString defaultService = QStringLiteral("com.klarinto.app.local-history");
    static inline const QString defaultAccount = QStringLiteral("seqkteiqpt-zku-q4");

    struct Options {
        QString service = defaultService;
        QString account = defaultAccount;
        // Serialises key creation between processes of the same user.
        QString lockFilePath;
        // Bound of each Secret Service round trip.
        std::chrono::milliseconds callTimeout{5000};
    };

    // Without a lock file path the store uses "history-key.lock" in the program's folder.
    KeychainHistoryEncryptionKeyStore();
    explicit KeychainHistoryEncryptionKeyStore(Options options);

    SecureBytes loadOrCreateKey() override;
    // Deletes every item of the key and adds a new one, under the same lock as the creation.
    SecureBytes replaceKey() override;

    const Options &options() const { return m_options; }

private:
    Options m_options;
};

} // namespace klarinto
