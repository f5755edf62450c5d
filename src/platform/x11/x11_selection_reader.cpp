#include "platform/x11/x11_selection_reader.h"

#include "platform/x11/x11_connection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <QHash>
#include <QSet>

#include <cstdlib>
#include <cstring>

namespace klarinto {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct FreeEvent {
    void operator()(void *p) const { free(p); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

// Targets that ask the owner to do something (or describe the transfer) rather than hand over
// contents: never requested.
bool isRequestOnlyTarget(const QByteArray &name)
{
    static const QSet<QByteArray> targets = {"TARGETS",         "MULTIPLE", "TIMESTAMP",
                                             "SAVE_TARGETS",    "DELETE",   "INSERT_SELECTION",
                                             "INSERT_PROPERTY", "INCR",     "CLIPBOARD_MANAGER"};
    return targets.contains(name);
}

} // namespace

struct X11SelectionReader::Worker {
    Worker(QByteArray selectionName, qsizetype byteLimit)
        : selectionName(std::move(selectionName)), byteLimit(byteLimit)
    {}
    ~Worker() { disconnect(); }

    std::optional<QList<ClipboardRepresentation>> read(SteadyClock::time_point deadline)
    {
        return onFreshConnectionAfterFailure([&] { return readAll(deadline); });
    }

    std::optional<SelectionListing> list(SteadyClock::time_point deadline, qsizetype entryLimit)
    {
        return onFreshConnectionAfterFailure([&] { return listAll(deadline, entryLimit); });
    }

private:
    template <typename F>
    auto onFreshConnectionAfterFailure(F work) -> decltype(work())
    {
        if (!connect()) return std::nullopt;
        auto result = work();
        // A slow owner may still answer the request given up on: its late events and property
        // writes must not reach the next read, so that starts on a fresh connection.
        if (!result) disconnect();
        return result;
    }

    bool connect()
    {
        if (x) return true;
        auto connection = std::make_unique<X11Connection>();
        if (!connection->isValid()) return false;
        xcb_connection_t *c = connection->get();
        const xcb_setup_t *setup = xcb_get_setup(c);
        xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, connection->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        selection = connection->atom(selectionName.constData());
        targetsAtom = connection->atom("TARGETS");
        incrAtom = connection->atom("INCR");
        transferAtom = connection->atom("_KLARINTO_SELECTION_DATA");
        timeAtom = connection->atom("_KLARINTO_SELECTION_TIME");
        x = std::move(connection);
        return true;
    }

    void disconnect() { x.reset(); }

    xcb_connection_t *c() const { return x->get(); }

    // The next event that `wanted` accepts, others dropped; none once the deadline passed.
    template <typename F>
    Event waitFor(SteadyClock::time_point deadline, F wanted)
    {
        for (;;) {
            while (xcb_generic_event_t *raw = xcb_poll_for_event(c())) {
                Event event(raw);
                if (wanted(event.get())) return event;
            }
            if (xcb_connection_has_error(c())) return nullptr;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0) return nullptr;
            pollfd fd{xcb_get_file_descriptor(c()), POLLIN, 0};
            poll(&fd, 1, int(std::min<qint64>(left.count(), 1000)));
        }
    }

    // The server's time now, from a property change on our own window. A request stamped with it
    // is later than any claim made before this read, so no owner turns it away as too old.
    std::optional<xcb_timestamp_t> freshServerTime(SteadyClock::time_point deadline)
    {
        xcb_change_property(c(), XCB_PROP_MODE_APPEND, window, timeAtom, XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(c());
        const Event event = waitFor(deadline, [this](xcb_generic_event_t *e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
            return notify->window == window && notify->atom == timeAtom;
        });
        if (!event) return std::nullopt;
        return reinterpret_cast<xcb_property_notify_event_t *>(event.get())->time;
    }

    struct Property {
        xcb_atom_t type = XCB_ATOM_NONE;
        uint8_t format = 0;
        QByteArray data;
    };

    enum class Answer { data, refused, timedOut, tooLarge };

    // Takes the transfer property when it holds no more than `room` bytes.
    Answer takeProperty(qsizetype room, Property &out)
    {
        // One unit beyond the room tells a property that does not fit from one that just does;
        // one that does not fit is left where it is, and the read given up.
        const uint32_t units = uint32_t(room / 4 + 1);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c(), xcb_get_property(c(), 1, window, transferAtom, XCB_ATOM_ANY, 0, units), nullptr);
        if (!reply) return Answer::timedOut;
        const qsizetype length = xcb_get_property_value_length(reply);
        if (reply->bytes_after > 0 || length > room) {
            free(reply);
            return Answer::tooLarge;
        }
        out = Property{reply->type, reply->format,
                       QByteArray(static_cast<const char *>(xcb_get_property_value(reply)), length)};
        free(reply);
        return Answer::data;
    }

    // Asks the owner for one target and takes what it hands over, in pieces where it sends it
    // incrementally, as long as it fits in `room` bytes.
    Answer convert(xcb_atom_t target, xcb_timestamp_t time, SteadyClock::time_point deadline, qsizetype room,
                   Property &out)
    {
        xcb_delete_property(c(), window, transferAtom);
        xcb_convert_selection(c(), window, selection, target, transferAtom, time);
        xcb_flush(c());
        const Event event = waitFor(deadline, [this, target](xcb_generic_event_t *e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(e);
            return notify->requestor == window && notify->selection == selection && notify->target == target;
        });
        if (!event) return Answer::timedOut;
        if (reinterpret_cast<xcb_selection_notify_event_t *>(event.get())->property == XCB_ATOM_NONE)
            return Answer::refused;
        Property first;
        if (const Answer taken = takeProperty(room, first); taken != Answer::data) return taken;
        if (first.type != incrAtom) {
            out = std::move(first);
            return out.type == XCB_ATOM_NONE ? Answer::refused : Answer::data;
        }
        // Incremental: deleting the property (done by the read) asks for the next piece, and an
        // empty piece ends the transfer.
        out = Property{};
        for (;;) {
            const Event piece = waitFor(deadline, [this](xcb_generic_event_t *e) {
                if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
                const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
                return notify->window == window && notify->atom == transferAtom &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) return Answer::timedOut;
            Property next;
            if (const Answer taken = takeProperty(room - out.data.size(), next); taken != Answer::data) return taken;
            if (next.data.isEmpty()) return Answer::data;
            out.type = next.type;
            out.format = next.format;
            out.data += next.data;
        }
    }

    // The names of the atoms, asked for all at once; absent once the deadline passed on the way.
    std::optional<QList<QByteArray>> atomNames(const QList<xcb_atom_t> &atoms, SteadyClock::time_point deadline)
    {
        QList<xcb_get_atom_name_cookie_t> cookies;
        cookies.reserve(atoms.size());
        for (const xcb_atom_t atom : atoms) cookies.append(xcb_get_atom_name(c(), atom));
        QList<QByteArray> names;
        names.reserve(atoms.size());
        for (qsizetype i = 0; i < cookies.size(); ++i) {
            if (SteadyClock::now() >= deadline) {
                for (qsizetype j = i; j < cookies.size(); ++j) xcb_discard_reply(c(), cookies[j].sequence);
                return std::nullopt;
            }
            xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(c(), cookies[i], nullptr);
            names.append(reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply))
                               : QByteArray());
            free(reply);
        }
        return names;
    }

    struct Owner {
        xcb_window_t window = XCB_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME; // fresh from the server
    };

    std::optional<Owner> currentOwner(SteadyClock::time_point deadline)
    {
        const auto time = freshServerTime(deadline);
        if (!time) return std::nullopt;
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), selection), nullptr);
        if (!owner) return std::nullopt;
        const Owner current{owner->owner, *time};
        free(owner);
        return current;
    }

    // The owner's list of formats, when it answers in time with one that fits in `room` bytes.
    std::optional<QByteArray> targetList(const Owner &owner, SteadyClock::time_point deadline, qsizetype room)
    {
        Property targets;
        if (convert(targetsAtom, owner.time, deadline, room, targets) != Answer::data || targets.format != 32)
            return std::nullopt;
        return targets.data;
    }

    std::optional<SelectionListing> listAll(SteadyClock::time_point deadline, qsizetype entryLimit)
    {
        const std::optional<Owner> owner = currentOwner(deadline);
        if (!owner) return std::nullopt;
        if (owner->window == XCB_NONE) return SelectionListing();
        // A longer list is not even taken.
        const std::optional<QByteArray> list = targetList(*owner, deadline, entryLimit * 4);
        if (!list) return std::nullopt;
        QList<xcb_atom_t> entries;
        QList<xcb_atom_t> distinct;
        QSet<xcb_atom_t> seen;
        for (qsizetype i = 0; i + 4 <= list->size(); i += 4) {
            xcb_atom_t atom = XCB_ATOM_NONE;
            memcpy(&atom, list->constData() + i, 4);
            if (atom == XCB_ATOM_NONE) continue;
            entries.append(atom);
            if (!seen.contains(atom)) {
                seen.insert(atom);
                distinct.append(atom);
            }
        }
        const std::optional<QList<QByteArray>> names = atomNames(distinct, deadline);
        if (!names) return std::nullopt;
        QHash<xcb_atom_t, QByteArray> named;
        for (qsizetype i = 0; i < distinct.size(); ++i) named.insert(distinct[i], (*names)[i]);
        SelectionListing listing{owner->window, {}};
        listing.targets.reserve(entries.size());
        for (const xcb_atom_t atom : entries) listing.targets.append(named.value(atom));
        return listing;
    }

    std::optional<QList<ClipboardRepresentation>> readAll(SteadyClock::time_point deadline)
    {
        const std::optional<Owner> owner = currentOwner(deadline);
        if (!owner) return std::nullopt;
        if (owner->window == XCB_NONE) return QList<ClipboardRepresentation>();

        qsizetype room = byteLimit;
        // An owner that will not even list its formats hands over nothing that could be put back.
        const std::optional<QByteArray> targets = targetList(*owner, deadline, room);
        if (!targets) return std::nullopt;
        // Any X client can own the clipboard and list as many formats as its property holds. More
        // distinct formats than any program offers cannot all be kept: the snapshot refuses rather
        // than put back only some of them.
        QList<xcb_atom_t> atoms;
        QSet<xcb_atom_t> seen;
        for (qsizetype i = 0; i + 4 <= targets->size(); i += 4) {
            if ((i & 0xfff) == 0 && SteadyClock::now() >= deadline) return std::nullopt;
            xcb_atom_t atom = XCB_ATOM_NONE;
            memcpy(&atom, targets->constData() + i, 4);
            if (atom == XCB_ATOM_NONE || seen.contains(atom)) continue;
            if (atoms.size() == selectionFormatLimit) return std::nullopt;
            seen.insert(atom);
            atoms.append(atom);
        }
        const std::optional<QList<QByteArray>> names = atomNames(atoms, deadline);
        if (!names) return std::nullopt;

        QList<ClipboardRepresentation> result;
        for (qsizetype i = 0; i < atoms.size(); ++i) {
            if (SteadyClock::now() >= deadline) return std::nullopt;
            const QByteArray &name = (*names)[i];
            if (name.isEmpty() || isRequestOnlyTarget(name)) continue;
            Property data;
            const Answer answer = convert(atoms[i], owner->time, deadline, room, data);
            if (answer == Answer::timedOut || answer == Answer::tooLarge) return std::nullopt;
            if (answer != Answer::data) continue;
            room -= data.data.size();
            result.append({QString::fromLatin1(name), data.data});
        }
        return result;
    }

    QByteArray selectionName;
    qsizetype byteLimit;
    std::unique_ptr<X11Connection> x;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t targetsAtom = XCB_ATOM_NONE;
    xcb_atom_t incrAtom = XCB_ATOM_NONE;
    xcb_atom_t transferAtom = XCB_ATOM_NONE;
    xcb_atom_t timeAtom = XCB_ATOM_NONE;
};

QCoro::Task<std::optional<SelectionListing>> X11SelectionReader::listing(std::chrono::milliseconds deadline,
                                                                         qsizetype entryLimit)
{
    const SteadyClock::time_point by = SteadyClock::now() + deadline;
    auto operation = [worker = m_worker, by, entryLimit] { return worker->list(by, entryLimit); };
    co_return co_await m_executor.run(std::move(operation));
}

X11SelectionReader::X11SelectionReader(QByteArray selection, qsizetype byteLimit)
    : m_worker(std::make_shared<Worker>(std::move(selection), byteLimit))
{}

X11SelectionReader::~X11SelectionReader() = default;

QCoro::Task<std::optional<QList<ClipboardRepresentation>>> X11SelectionReader::read(std::chrono::milliseconds deadline)
{
    const SteadyClock::time_point by = SteadyClock::now() + deadline;
    // A named operation: g++ 12 mishandles a lambda made inside the co_await's expression.
    auto operation = [worker = m_worker, by] { return worker->read(by); };
    co_return co_await m_executor.run(std::move(operation));
}

} // namespace klarinto
