#pragma once

// Keeps Qt's own handling of clipboard changes away from owners that would hold the main thread.
//
// Qt follows every change of the clipboard and of the primary selection on the main thread: each
// text field of the views asks whether it could paste, and Qt's xcb plugin then asks the new owner
// for its list of formats (waiting up to 5 s for one that does not answer) and the X server for
// the name of every entry of that list, one round trip each. An owner listing formats by the ten
// thousand held the program for seconds, by the hundred thousand for minutes: no shortcut, tray
// click or dictation got through meanwhile.
//
// The gate takes the X server's notice of each such change (XFixes) before Qt sees it, looks at the
// new owner on a connection and thread of its own (X11SelectionReader::listing), and hands the
// notice back to Qt only for an owner that listed its formats quickly, in a list short enough and
// of formats the server knows, and only while that owner still holds the selection. For any other
// owner Qt keeps what it knew before: the views' paste offers what it offered, and nothing of the
// program waits for that owner. The program's own reads of the clipboard never go through Qt
// (QtClipboard), so they are not affected.

#include "platform/x11/x11_selection_reader.h"

#include "foundation/cancel_token.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <memory>
#include <optional>

namespace klarinto {

class X11Connection;

class QtClipboardChangeGate final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Entries of an owner's list that Qt may look up: far more than programs list (a few dozen),
    // few enough that Qt's look-ups, one round trip to the X server each, take a few milliseconds.
    static constexpr qsizetype entryLimit = 256;
    // How long the owner may take to list its formats: Qt, asking again, would wait as long.
    static constexpr std::chrono::milliseconds listingTime{100};

    // Takes Qt's notices from now on where Qt runs on X11 (an X11 session, or XWayland in a
    // Wayland session) with XFixes; elsewhere it does nothing.
    QtClipboardChangeGate();
    ~QtClipboardChangeGate() override;
    QtClipboardChangeGate(const QtClipboardChangeGate &) = delete;
    QtClipboardChangeGate &operator=(const QtClipboardChangeGate &) = delete;

    bool isActive() const { return m_active; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    using Notice = xcb_xfixes_selection_notify_event_t;
    struct Selection {
        explicit Selection(const QByteArray &name) : reader(name) {}
        xcb_atom_t atom = XCB_ATOM_NONE;
        X11SelectionReader reader;
        // The latest notice taken from Qt that is still to be looked at.
        std::optional<Notice> waiting;
        bool looking = false;
        // Notices handed back to Qt that have not come back yet.
        QList<Notice> handedBack;
        xcb_window_t lastReported = XCB_NONE;
        TaskSlot look;
    };

    Selection *selectionOf(xcb_atom_t atom);
    void lookAtWaiting(Selection &selection);
    bool stillOwnedBy(const Selection &selection, xcb_window_t owner);
    void handBack(Selection &selection, const Notice &notice);
    void report(Selection &selection, xcb_window_t owner);

    std::unique_ptr<X11Connection> m_x;
    uint8_t m_noticeType = 0;
    bool m_active = false;
    Selection m_clipboard{QByteArrayLiteral("CLIPBOARD")};
    Selection m_primary{QByteArrayLiteral("PRIMARY")};
};

// Whether Qt may look at an owner that lists this: no more than `entryLimit` entries, every one
// of a format the X server knows (Qt would log a warning for each other one).
bool qtMayFollow(const SelectionListing &listing, qsizetype entryLimit = QtClipboardChangeGate::entryLimit);

} // namespace klarinto
