#pragma once

// The i3 IPC framing sway speaks on its socket ($SWAYSOCK): magic, payload length and type in the
// host's byte order, then the JSON payload.

#include <QByteArray>

#include <vector>

namespace klarinto::sway_ipc {

constexpr quint32 runCommand = 0;
constexpr quint32 getWorkspaces = 1;
constexpr quint32 subscribe = 2;
constexpr quint32 getOutputs = 3;
constexpr quint32 getTree = 4;
constexpr quint32 workspaceEvent = 0x80000000;
constexpr quint32 windowEvent = 0x80000003;

QByteArray message(quint32 type, const QByteArray &payload);

struct Message {
    quint32 type = 0;
    QByteArray payload;
};

// Takes every whole message off the front of `buffer`, in order, into `messages`. False when the
// stream is not sway's (no magic, or a length no tree reaches): the caller drops the connection
// after it has handled the messages taken before.
bool takeMessages(QByteArray &buffer, std::vector<Message> &messages);

} // namespace klarinto::sway_ipc
