#pragma once

// Reads every format another X client holds in a selection, on a worker thread with an X
// connection of its own. Qt's clipboard can only be read on the main thread and waits up to 5 s
// for each format, so an owner that never answers would freeze the program for as long as it
// offers formats; here one deadline covers the whole read and the caller's thread never waits.

#include "foundation/serial_executor.h"
#include "platform/clipboard.h"

#include <QByteArray>

#include <chrono>
#include <memory>
#include <optional>

namespace klarinto {

// What an owner lists in a selection, before any of its data is asked for.
struct SelectionListing {
    // The owner's window; none (0) when nobody holds the selection.
    quint32 owner = 0;
    // The entries of its list in its order, duplicates included, by name (an atom that the X server
    // does not know has an empty name); entries of none (0) left out.
    QList<QByteArray> targets;
    bool operator==(const SelectionListing &) const = default;
};

class X11SelectionReader
{
public:
    explicit X11SelectionReader(QByteArray selection = QByteArrayLiteral("CLIPBOARD"),
                                qsizetype byteLimit = clipboardSnapshotByteLimit);
    ~X11SelectionReader();
    X11SelectionReader(const X11SelectionReader &) = delete;
    X11SelectionReader &operator=(const X11SelectionReader &) = delete;

    // Every format the owner lists, with its data, in its order; a format the owner refuses is
    // left out and a selection without an owner gives an empty list. Absent when the owner did not
    // hand everything over within `deadline` (counted from this call, queueing included), when all
    // its formats together hold more than the byte limit, when it lists more than
    // `selectionFormatLimit` distinct formats, or when the X server cannot be reached.
    // Resumes on the caller's thread.
    QCoro::Task<std::optional<QList<ClipboardRepresentation>>> read(std::chrono::milliseconds deadline);

    // Who holds the selection and what it lists, without asking for any data. Absent when the
    // owner did not list its formats within `deadline` (counted like read()'s), when its list has
    // more than `entryLimit` entries (which is then not even taken), or when the X server cannot
    // be reached. Resumes on the caller's thread.
    QCoro::Task<std::optional<SelectionListing>> listing(std::chrono::milliseconds deadline, qsizetype entryLimit);

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker; // touched only on the executor's thread
    SerialExecutor m_executor{QStringLiteral("SelectionReader")};
};

} // namespace klarinto
