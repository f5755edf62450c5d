/*
 * Frames and unframes the IPC stream: message() puts a header before a payload, and takeMessages()
 * cuts a growing receive buffer back into messages, leaving an unfinished tail in place for the
 * next call.
 */
#include "platform/freedesktop/sway_ipc.h"

#include <cstring>

namespace klarinto::sway_ipc {

namespace {

constexpr char magic[] = "i3-ipc";
constexpr qsizetype magicLength = 6;
constexpr qsizetype headerLength = magicLength + 8;
// A tree of a busy desktop stays far below this; anything larger is not sway talking.
constexpr quint32 largestMessage = 64 * 1024 * 1024;

} // namespace

QByteArray message(quint32 type, const QByteArray &payload)
{
    QByteArray message(magic, magicLength);
    const quint32 length = quint32(payload.size());
    message.append(reinterpret_cast<const char *>(&length), sizeof length);
    message.append(reinterpret_cast<const char *>(&type), sizeof type);
    message.append(payload);
    return message;
}

bool takeMessages(QByteArray &buffer, std::vector<Message> &messages)
{
    while (buffer.size() >= headerLength) {
        quint32 length = 0;
        quint32 type = 0;
        // Copied bytewise because the fields start at offsets 6 and 10, which need not be aligned
        // for a quint32.
        std::memcpy(&length, buffer.constData() + magicLength, sizeof length);
        std::memcpy(&type, buffer.constData() + magicLength + 4, sizeof type);
        if (!buffer.startsWith(QByteArray(magic, magicLength)) || length > largestMessage) return false;
        // An incomplete message stays buffered until more bytes arrive: with a 20-byte payload,
        // nothing is taken below 14 + 20 = 34 bytes.
        if (buffer.size() < headerLength + qsizetype(length)) return true;
        messages.push_back({type, buffer.mid(headerLength, length)});
        buffer.remove(0, headerLength + length);
    }
    return true;
}

} // namespace klarinto::sway_ipc
