#include "platform/x11/qt_clipboard.h"

#include "platform/application_directory.h"
#include "platform/desktop_session.h"
#include "platform/x11/x11_connection.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xfixes.h>

#include <cstdlib>

namespace klarinto {

namespace {

// Clipboard data that counts how often another program fetches it: an X11 target reads the
// clipboard only when it handles the paste key, so a fetch is the sign the paste went out.
class TrackedMimeData : public QMimeData
{
public:
    explicit TrackedMimeData(std::shared_ptr<std::atomic<int>> requests) : m_requests(std::move(requests)) {}

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        if (mimeType != clipboardPasswordManagerHintType) ++*m_requests;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<std::atomic<int>> m_requests;
};

} // namespace

QtClipboard::QtClipboard()
{
    // In a Wayland session this backend serves only where XWayland bridges the clipboard to the
    // native programs (GNOME): the bridge's owner changes are the clipboard's.
    if (!currentDesktopSession().x11Display) return;
    m_x = std::make_unique<X11Connection>();
    if (!m_x->isValid()) return;
    xcb_connection_t *c = m_x->get();
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present) return;
    xcb_xfixes_query_version_reply_t *version =
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
    free(version);
    m_xfixesFirstEvent = ext->first_event;
    for (const xcb_atom_t selection : {m_x->atom("CLIPBOARD"), xcb_atom_t(XCB_ATOM_PRIMARY)})
        xcb_xfixes_select_selection_input(c, m_x->root(), selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(c);
    m_tracking = true;
    m_timeWindow = std::make_unique<QWindow>();
    m_timeWindow->create();
    m_timeArrivals.window = quint32(m_timeWindow->winId());
    m_timeArrivals.property = m_x->atom("_KLARINTO_TIME");
    QCoreApplication::instance()->installNativeEventFilter(&m_timeArrivals);
}

QtClipboard::~QtClipboard()
{
    if (m_timeWindow && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(&m_timeArrivals);
}

void QtClipboard::prepareToWrite()
{
    if (!m_tracking || !m_timeWindow) return;
    // A property change on one of Qt's own windows comes back to it as an event stamped with
    // the server's time, which Qt then uses for its next claim of the clipboard and its next
    // request for another owner's data.
    xcb_connection_t *c = m_x->get();
    xcb_change_property(c, XCB_PROP_MODE_APPEND, xcb_window_t(m_timeWindow->winId()), m_timeArrivals.property,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    ++m_timeRequests;
}

bool QtClipboard::isPrepared()
{
    // Qt gets its events in the server's order: once it has the property change, it has every
    // owner change the server made before it too.
    return !m_tracking || !m_timeWindow || m_timeArrivals.seen >= m_timeRequests;
}

bool QtClipboard::TimeArrivals::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
        if (notify->window == window && notify->atom == property) ++seen;
    }
    return false; // Qt itself takes the time from it
}

bool QtClipboard::take(QMimeData *data, bool primary)
{
    const quint64 before = primary ? primaryChangeCount() : changeCount();
    QGuiApplication::clipboard()->setMimeData(data, primary ? QClipboard::Selection : QClipboard::Clipboard);
    return !m_tracking || (primary ? primaryChangeCount() : changeCount()) != before;
}

void QtClipboard::readOwnerChanges()
{
    if (!m_tracking) return;
    xcb_connection_t *c = m_x->get();
    // A round trip first: every owner change the server made before now is then in our queue.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
            ++(notify->selection == m_primaryAtom ? m_primaryChanges : m_changes);
        }
        free(event);
    }
}

quint64 QtClipboard::changeCount()
{
    readOwnerChanges();
    return m_changes;
}

quint64 QtClipboard::primaryChangeCount()
{
    readOwnerChanges();
    return m_primaryChanges;
}

QCoro::Task<SelectionTextRead> QtClipboard::primaryText(std::chrono::milliseconds deadline)
{
    if (!QGuiApplication::clipboard()->supportsSelection()) co_return SelectionTextRead{true, std::nullopt};
    const auto offered = co_await m_primaryReader.read(deadline);
    if (!offered) co_return SelectionTextRead{};
    co_return SelectionTextRead{true, clipboardText(*offered)};
}

bool QtClipboard::writeTransientPrimaryText(const QString &text)
{
    if (!QGuiApplication::clipboard()->supportsSelection()) return false;
    auto *data = new TrackedMimeData(m_requests);
    data->setText(text);
    data->setData(clipboardPasswordManagerHintType, QByteArrayLiteral("secret"));
    *m_requests = 0;
    return take(data, true);
}

bool QtClipboard::restorePrimaryText(const std::optional<QString> &text)
{
    if (!QGuiApplication::clipboard()->supportsSelection()) return false;
    if (!text) {
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
        return true;
    }
    auto *data = new QMimeData;
    data->setText(*text);
    return take(data, true);
}

QCoro::Task<std::optional<QList<ClipboardRepresentation>>> QtClipboard::snapshot(std::chrono::milliseconds deadline)
{
    // Formats are named as the owner lists them (X atoms such as UTF8_STRING, or MIME types); Qt
    // offers each under the same name again when they are written back.
    co_return co_await m_reader.read(deadline);
}

bool QtClipboard::write(const QList<ClipboardRepresentation> &representations)
{
    auto *data = new QMimeData;
    for (const auto &r : representations) data->setData(r.type, r.data);
    // An empty clipboard is one we own with nothing on it: clearing would only drop our claim.
    return take(data);
}

bool QtClipboard::writeTransientText(const QString &text)
{
    auto *data = new TrackedMimeData(m_requests);
    data->setText(text);
    data->setData(clipboardPasswordManagerHintType, QByteArrayLiteral("secret"));
    *m_requests = 0;
    return take(data);
}

int QtClipboard::dataRequestCount()
{
    return *m_requests;
}

bool QtClipboard::ownedByProcess(qint64 pid)
{
    xcb_connection_t *c = m_x->get();
    std::lock_guard lock(m_x->mutex());
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
    free(reply);
    if (owner == XCB_NONE) return false;
    // The owner is usually a hidden window of the toolkit: match it to the process by the X
    // client that made it. Only the server answers here, never the owner.
    bool owned = false;
    for (xcb_window_t w : m_x->windowsOfProcess(pid)) owned = owned || m_x->sameClient(w, owner);
    return owned;
}

QCoro::Task<SelectionTextRead> QtClipboard::primarySelectionText(qint64 ownerPid, std::chrono::milliseconds deadline)
{
    if (!m_x || !m_x->isValid() || !QGuiApplication::clipboard()->supportsSelection() || !ownedByProcess(ownerPid))
        co_return SelectionTextRead{true, std::nullopt};
    SelectionTextRead read = co_await primaryText(deadline);
    if (read.text && read.text->isEmpty()) read.text.reset();
    co_return read;
}

} // namespace klarinto
