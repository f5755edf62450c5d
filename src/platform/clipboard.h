#pragma once

// The clipboard port, used on the main thread.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace klarinto {

struct ClipboardRepresentation {
    QString type;
    QByteArray data;
    bool operator==(const ClipboardRepresentation &) const = default;
};

// A read of a selection's text. `answered` is false when its owner did not hand the text over in
// time (nothing may then be put over the selection: what it held could not be put back); otherwise
// `text` is absent when the selection holds no text.
struct SelectionTextRead {
    bool answered = false;
    std::optional<QString> text;
    bool operator==(const SelectionTextRead &) const = default;
};

// What one snapshot may hold, all formats together: a screenshot's formats fit many times over; an
// owner that streams without end does not (the snapshot is then absent, as when it does not answer).
inline constexpr qsizetype clipboardSnapshotByteLimit = qsizetype(256) << 20;

// More distinct formats than programs offer (a few dozen at most). Any program may offer formats by
// the hundred thousand: an owner offering more gets no snapshot at all, and no more of its formats
// than this are kept in mind.
inline constexpr qsizetype selectionFormatLimit = 1024;

// Format beside dictated text that tells clipboard managers not to keep it.
inline const QString clipboardPasswordManagerHintType = QStringLiteral("x-kde-passwordManagerHint");

class ClipboardPort
{
public:
    virtual ~ClipboardPort() = default;
    // Rises by at least one whenever anyone (this program included) takes the clipboard.
    virtual quint64 changeCount() = 0;
    // Every format the clipboard offers now, with its data, in the owner's order, read without
    // blocking the caller's thread; the whole snapshot within `deadline`. Absent when the owner did not
    // hand over every format in time (the caller then refuses the paste route and leaves the clipboard alone).
    virtual QCoro::Task<std::optional<QList<ClipboardRepresentation>>> snapshot(std::chrono::milliseconds deadline) = 0;
    // Call before the event loop runs once more ahead of a write, or of a read of what another
    // program has just put on the clipboard: X11 ignores a claim of the clipboard stamped earlier
    // than the last owner's, an owner turns away a request stamped earlier than its claim, and a
    // program in the background may not have seen a fresh server time for hours.
    virtual void prepareToWrite() = 0;
    // True once the fresh time asked for by the last prepareToWrite() has reached this program,
    // and with it every owner change made before that call.
    virtual bool isPrepared() = 0;
    // Puts exactly these formats on the clipboard; an empty list leaves it empty. False when the
    // clipboard could not be taken.
    virtual bool write(const QList<ClipboardRepresentation> &representations) = 0;
    // Puts dictated text on the clipboard, marked transient for clipboard managers.
    virtual bool writeTransientText(const QString &text) = 0;
    // Whether the program in front can paste what this program writes. In a Wayland session an
    // X11 client's clipboard reaches the native programs only where the compositor bridges it
    // while another program has the focus (GNOME); a backend that talks to the compositor itself
    // answers for itself.
    virtual bool reachesOtherPrograms();
    // How many times another program has fetched data this program put on the clipboard.
    virtual int dataRequestCount() = 0;
    // The primary selection's text when its owner is the window of that process (absent text
    // otherwise); X11 only. Read like snapshot(): off the caller's thread, within `deadline`.
    virtual QCoro::Task<SelectionTextRead> primarySelectionText(qint64 ownerProcessIdentifier,
                                                                std::chrono::milliseconds deadline) = 0;

    // The primary selection, for terminals that paste nothing else with a key of their own.
    // Counted like the clipboard: rises whenever anyone takes it.
    virtual quint64 primaryChangeCount() = 0;
    // Its text, whoever owns it; read like snapshot(): off the caller's thread, within `deadline`.
    virtual QCoro::Task<SelectionTextRead> primaryText(std::chrono::milliseconds deadline) = 0;
    // Puts dictated text on the primary selection; fetches of it count in dataRequestCount().
    virtual bool writeTransientPrimaryText(const QString &text) = 0;
    // Puts the text back on the primary selection, or gives the selection up when it is absent.
    virtual bool restorePrimaryText(const std::optional<QString> &text) = 0;
};

// The text among a snapshot's formats (UTF-8 first, then Latin-1); absent when it holds none.
std::optional<QString> clipboardText(const QList<ClipboardRepresentation> &representations);

} // namespace klarinto
