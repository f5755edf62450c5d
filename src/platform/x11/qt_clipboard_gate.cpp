#include "platform/x11/qt_clipboard_gate.h"

#include "platform/x11/x11_connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace klarinto {

namespace {

bool sameNotice(const xcb_xfixes_selection_notify_event_t &a, const xcb_xfixes_selection_notify_event_t &b)
{
    return a.subtype == b.subtype && a.window == b.window && a.owner == b.owner && a.selection == b.selection &&
           a.timestamp == b.timestamp && a.selection_timestamp == b.selection_timestamp;
}

// Notices handed back that may still be on their way; more are never outstanding at once.
constexpr qsizetype handedBackLimit = 8;

} // namespace

bool qtMayFollow(const SelectionListing &listing, qsizetype entryLimit)
{
    return listing.targets.size() <= entryLimit && std::none_of(listing.targets.cbegin(), listing.targets.cend(),
                                                                [](const QByteArray &name) { return name.isEmpty(); });
}

QtClipboardChangeGate::QtClipboardChangeGate()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    m_x = std::make_unique<X11Connection>();
    if (!m_x->isValid()) return;
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(m_x->get(), &xcb_xfixes_id);
    // Without XFixes Qt follows no owner change at all.
    if (!xfixes || !xfixes->present) return;
    m_noticeType = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    m_clipboard.atom = m_x->atom("CLIPBOARD");
    m_primary.atom = XCB_ATOM_PRIMARY;
    m_active = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

QtClipboardChangeGate::~QtClipboardChangeGate()
{
    if (m_active && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    m_clipboard.look.cancel();
    m_primary.look.cancel();
}

QtClipboardChangeGate::Selection *QtClipboardChangeGate::selectionOf(xcb_atom_t atom)
{
    if (atom == m_clipboard.atom) return &m_clipboard;
    if (atom == m_primary.atom) return &m_primary;
    return nullptr;
}

bool QtClipboardChangeGate::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_active || eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != m_noticeType) return false;
    const auto &notice = *static_cast<const Notice *>(message);
    Selection *selection = selectionOf(notice.selection);
    // Other selections (the compositing manager's) are Qt's business.
    if (!selection) return false;
    // By the time Qt handles a notice it asks whoever holds the selection then, so every notice
    // that reaches Qt must still be true.
    if (event->response_type & 0x80) {
        QList<Notice> &back = selection->handedBack;
        const auto ours =
            std::find_if(back.begin(), back.end(), [&](const Notice &n) { return sameNotice(n, notice); });
        if (ours != back.end()) {
            back.erase(ours);
            // Otherwise a later owner's notice follows, and is looked at in its turn.
            return !stillOwnedBy(*selection, notice.owner);
        }
        // Sent by another client: the server sends its own notice of every real change.
        return true;
    }
    // Qt's own claim: Qt answers itself.
    if (notice.owner == notice.window) return false;
    // Nobody holds the selection: Qt asks nobody. When somebody does again, that owner's own
    // notice follows.
    if (notice.owner == XCB_NONE) return !stillOwnedBy(*selection, XCB_NONE);
    selection->waiting = notice;
    if (!selection->looking) lookAtWaiting(*selection);
    return true;
}

void QtClipboardChangeGate::lookAtWaiting(Selection &selection)
{
    selection.looking = true;
    selection.look.start([self = QPointer(this), &selection](CancelToken token) -> QCoro::Task<> {
        // One look at a time: an owner changing by the hundred is looked at as often as the
        // looks take, its latest notice each time.
        while (self && !token.isCancelled() && selection.waiting) {
            const Notice notice = *selection.waiting;
            selection.waiting.reset();
            const std::optional<SelectionListing> listing = co_await selection.reader.listing(listingTime, entryLimit);
            if (!self || token.isCancelled()) co_return;
            // Another owner took over meanwhile: its own notice is looked at in its turn.
            if (listing && listing->owner != notice.owner) continue;
            if (listing && qtMayFollow(*listing))
                self->handBack(selection, notice);
            else
                self->report(selection, notice.owner);
        }
        if (self) selection.looking = false;
    });
}

bool QtClipboardChangeGate::stillOwnedBy(const Selection &selection, xcb_window_t owner)
{
    // The server answers this, never the owner.
    xcb_connection_t *c = m_x->get();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection.atom), nullptr);
    const bool owned = reply && reply->owner == owner;
    free(reply);
    return owned;
}

void QtClipboardChangeGate::handBack(Selection &selection, const Notice &notice)
{
    selection.lastReported = XCB_NONE;
    if (selection.handedBack.size() == handedBackLimit) selection.handedBack.removeFirst();
    selection.handedBack.append(notice);
    // Sent to Qt's own window with no event mask, it reaches the client that made the window: Qt.
    char event[32] = {};
    static_assert(sizeof(Notice) == sizeof event);
    std::memcpy(event, &notice, sizeof event);
    xcb_send_event(m_x->get(), 0, notice.window, XCB_EVENT_MASK_NO_EVENT, event);
    xcb_flush(m_x->get());
}

void QtClipboardChangeGate::report(Selection &selection, xcb_window_t owner)
{
    // Once until Qt follows an owner again: one that takes the clipboard over and over would fill
    // the log.
    if (owner == selection.lastReported) return;
    selection.lastReported = owner;
    qInfo("Klarinto: a clipboard owner lists too many formats, or not in time; the views do not follow it.");
}

} // namespace klarinto
