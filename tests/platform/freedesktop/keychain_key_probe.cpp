// Asks the history key store for the key once, in a process of its own, so a test can point it at
// another session bus. Prints "key <hex>" or "error <code> <status>".
#include "platform/freedesktop/keychain_history_key_store.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    klarinto::KeychainHistoryEncryptionKeyStore::Options options;
    if (argc > 1) options.callTimeout = std::chrono::milliseconds(std::atoi(argv[1]));
    if (argc > 2) options.account = QString::fromLocal8Bit(argv[2]);
    try {
        auto key = klarinto::KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey();
        std::printf("key %s\n",
                    QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size())).toHex().constData());
    } catch (const klarinto::HistoryEncryptionError &e) {
        std::printf("error %d %d\n", int(e.code), e.status);
    }
    // Flushed here: a sanitizer that ends the process at exit would drop buffered output.
    std::fflush(stdout);
    return 0;
}
