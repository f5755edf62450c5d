#pragma once

#include "platform/history_key_store.h"

#include <QByteArray>
#include <QByteArrayView>

namespace klarinto {

// "KLARINTO-HISTORY-1" and a line feed; outside the authenticated part.
inline constexpr QByteArrayView historyFileHeader{"KLARINTO-HISTORY-1\n"};

// The history file: header ‖ nonce ‖ ciphertext ‖ tag. Throws HistoryEncryptionError (invalidKey for a
// key that is not 32 bytes, invalidEnvelope when sealing fails).
QByteArray sealHistory(QByteArrayView plaintext, const SecureBytes &key);

// The plaintext of a history file. Throws HistoryEncryptionError: invalidEnvelope for a missing header,
// a key that is not 32 bytes, a box too short to hold nonce and tag, a wrong key or damaged bytes.
QByteArray openHistory(QByteArrayView file, const SecureBytes &key);

bool hasHistoryFileHeader(QByteArrayView file);

} // namespace klarinto
