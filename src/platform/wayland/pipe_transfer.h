#pragma once

// Clipboard data travels between Wayland clients through pipes: the owner writes, the reader
// reads to the end. Both ends here run in an EventThread without ever blocking it, so a peer that
// is slow, stuck or malicious costs a deadline, never the thread.

#include "platform/wayland/event_thread.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace klarinto {

struct PipeFormat {
    QString type;
    int fd = -1; // the read end; the transfer owns it and closes it
};

struct ReadFormat {
    QString type;
    QByteArray data;
};

// Reads every pipe to its end, all at once, on `thread` (call there). `done` gets the data in the
// order of `formats`, or nothing when a pipe was not finished by `deadline`, failed, or the data
// together passed `maxBytes`. `done` runs once, on `thread`.
void readFormats(EventThread &thread, QList<PipeFormat> formats, EventThread::Clock::time_point deadline,
                 qsizetype maxBytes, std::function<void(std::optional<QList<ReadFormat>>)> done);

// Writes `data` to `fd` and closes it (also when the reader goes away first) on `thread` (call
// there). A reader that takes nothing for `patience` is dropped.
void writeAndClose(EventThread &thread, int fd, QByteArray data, std::chrono::milliseconds patience);

} // namespace klarinto
