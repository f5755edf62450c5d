#pragma once

// A selection owner the test scripts: another X client, on a thread and connection of its own,
// that holds CLIPBOARD (or another selection) with the formats it is given and answers each request as told (hand the
// data over, in pieces when it is large; refuse it; take its time over each answer; stream pieces
// without end; or never answer at all). Like careful
// owners, it turns away a request stamped earlier than its claim.

#include <QByteArray>
#include <QHash>
#include <QList>

#include <xcb/xcb.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace klarinto::testing {

class X11SelectionOwner
{
public:
    enum class Reply { data, refuse, never, slow, endless };
    struct Format {
        QByteArray target;
        QByteArray data;
        Reply reply = Reply::data;
    };
    struct Script {
        QList<Format> formats;
        Reply targets = Reply::data; // how it answers the list of its formats
        int pieceSize = 64 * 1024;   // larger data goes over in pieces of this size
        QByteArray selection = "CLIPBOARD";
        std::chrono::milliseconds delay{150}; // before each slow answer
        // Listed after the formats: this many more of their own, each handing over one byte, and
        // then the whole list again this many times over.
        int manyMore = 0;
        int listedAgain = 0;
        // Listed after those: this many numbers that name no atom the X server knows.
        int unknownIds = 0;
    };

    explicit X11SelectionOwner(Script script) : m_script(std::move(script)), m_c(xcb_connect(nullptr, nullptr))
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, XCB_CW_EVENT_MASK, &events);
        m_clipboard = atom(m_script.selection.constData());
        m_targets = atom("TARGETS");
        m_incr = atom("INCR");
        for (const Format &f : m_script.formats) m_atoms.append(atom(f.target.constData()));
        internMany();
        for (qsizetype i = 0; i < m_atoms.size(); ++i) m_index.insert(m_atoms[i], i);
        // Far above the atoms any server hands out.
        std::mt19937 random(20260105);
        for (int i = 0; i < m_script.unknownIds; ++i) m_unknown.append(0x40000000u + random() % 0x3fffffffu);
        // The claim is stamped with the server's time, read from a change of our own property.
        const xcb_atom_t stamp = atom("_TEST_STAMP");
        xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(m_c);
        while (xcb_generic_event_t *e = xcb_wait_for_event(m_c)) {
            const bool stamped = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (stamped) m_claimTime = reinterpret_cast<xcb_property_notify_event_t *>(e)->time;
            free(e);
            if (stamped) break;
        }
        xcb_set_selection_owner(m_c, m_window, m_clipboard, m_claimTime);
        free(xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
        m_thread = std::thread([this] { serve(); });
    }
    ~X11SelectionOwner()
    {
        m_stop = true;
        m_thread.join();
        xcb_disconnect(m_c);
    }
    X11SelectionOwner(const X11SelectionOwner &) = delete;
    X11SelectionOwner &operator=(const X11SelectionOwner &) = delete;

    // Still the selection's owner: nobody has taken it over.
    bool holdsTheSelection()
    {
        xcb_get_selection_owner_reply_t *r =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr);
        const bool holds = r && r->owner == m_window;
        free(r);
        return holds;
    }
    // The targets asked for, in order, the list of formats included.
    QList<QByteArray> requested()
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }
    int turnedAwayAsTooOld() const { return m_tooOld; }
    // Pieces of incremental transfers handed over, the closing empty ones included.
    int piecesSent() const { return m_pieces; }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }

    // Asked for all at once: one at a time, a hundred thousand take seconds.
    void internMany()
    {
        QList<xcb_intern_atom_cookie_t> cookies;
        for (int i = 0; i < m_script.manyMore; ++i) {
            const QByteArray n = "text/x-format-" + QByteArray::number(i);
            cookies.append(xcb_intern_atom(m_c, 0, uint16_t(n.size()), n.constData()));
        }
        for (const auto cookie : cookies) {
            xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_c, cookie, nullptr);
            m_atoms.append(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
            free(r);
        }
    }

    QByteArray name(xcb_atom_t a)
    {
        xcb_get_atom_name_reply_t *r = xcb_get_atom_name_reply(m_c, xcb_get_atom_name(m_c, a), nullptr);
        QByteArray n = r ? QByteArray(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r)) : QByteArray();
        free(r);
        return n;
    }

    void notify(const xcb_selection_request_event_t &req, xcb_atom_t property)
    {
        xcb_selection_notify_event_t n{};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = req.time;
        n.requestor = req.requestor;
        n.selection = req.selection;
        n.target = req.target;
        n.property = property;
        xcb_send_event(m_c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&n));
        xcb_flush(m_c);
    }

    void answer(const xcb_selection_request_event_t &req)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requested.append(name(req.target));
        }
        const xcb_atom_t property = req.property == XCB_ATOM_NONE ? req.target : req.property;
        if (req.time < m_claimTime) { // CurrentTime included: it says nothing of when it was asked
            ++m_tooOld;
            notify(req, XCB_ATOM_NONE);
            return;
        }
        if (req.target == m_targets) {
            if (m_script.targets == Reply::never) return;
            if (m_script.targets == Reply::refuse) return notify(req, XCB_ATOM_NONE);
            if (m_script.targets == Reply::slow) std::this_thread::sleep_for(m_script.delay);
            QList<xcb_atom_t> list = {m_targets};
            for (int i = 0; i <= m_script.listedAgain; ++i) list += m_atoms;
            list += m_unknown;
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(list.size()), list.constData());
            return notify(req, property);
        }
        const qsizetype i = m_index.value(req.target, -1);
        if (i < 0) return notify(req, XCB_ATOM_NONE);
        const Format f = i < m_script.formats.size() ? m_script.formats[i] : Format{{}, "x"};
        if (f.reply == Reply::never) return;
        if (f.reply == Reply::refuse) return notify(req, XCB_ATOM_NONE);
        // A busy owner: it answers, but only after a while, one request after the other.
        if (f.reply == Reply::slow) std::this_thread::sleep_for(m_script.delay);
        if (f.data.size() <= m_script.pieceSize && f.reply != Reply::endless) {
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, req.target, 8,
                                uint32_t(f.data.size()), f.data.constData());
            return notify(req, property);
        }
        // Incremental: each deletion of the property by the requestor asks for the next piece.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_c, req.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = uint32_t(f.data.size());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, req.requestor, property, m_incr, 32, 1, &size);
        notify(req, property);
        m_transfer = Transfer{req.requestor, property, req.target, f.data, 0, f.reply == Reply::endless};
    }

    void nextPiece(const xcb_property_notify_event_t &e)
    {
        if (!m_transfer || e.window != m_transfer->requestor || e.atom != m_transfer->property ||
            e.state != XCB_PROPERTY_DELETE)
            return;
        Transfer &t = *m_transfer;
        // Without end: the same data again and again.
        const QByteArray piece = t.endless ? t.data : t.data.mid(t.sent, m_script.pieceSize);
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.target, 8, uint32_t(piece.size()),
                            piece.constData());
        xcb_flush(m_c);
        t.sent += piece.size();
        ++m_pieces;
        if (piece.isEmpty()) m_transfer.reset();
    }

    void serve()
    {
        while (!m_stop) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                const uint8_t type = e->response_type & 0x7f;
                if (type == XCB_SELECTION_REQUEST) answer(*reinterpret_cast<xcb_selection_request_event_t *>(e));
                if (type == XCB_PROPERTY_NOTIFY) nextPiece(*reinterpret_cast<xcb_property_notify_event_t *>(e));
                free(e);
            }
            pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&fd, 1, 20);
        }
    }

    struct Transfer {
        xcb_window_t requestor;
        xcb_atom_t property;
        xcb_atom_t target;
        QByteArray data;
        qsizetype sent;
        bool endless;
    };

    Script m_script;
    xcb_connection_t *m_c;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_ATOM_NONE, m_targets = XCB_ATOM_NONE, m_incr = XCB_ATOM_NONE;
    xcb_timestamp_t m_claimTime = 0;
    QList<xcb_atom_t> m_atoms;
    QList<xcb_atom_t> m_unknown;
    QHash<xcb_atom_t, qsizetype> m_index;
    std::optional<Transfer> m_transfer;
    std::mutex m_mutex;
    QList<QByteArray> m_requested;
    std::atomic<int> m_tooOld{0};
    std::atomic<int> m_pieces{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace klarinto::testing
