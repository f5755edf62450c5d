#include "platform/wayland/data_control_clipboard.h"

#include "foundation/detail/hop.h"
#include "platform/wayland/pipe_transfer.h"
#include "platform/wayland/wayland_connection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QSet>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace klarinto {

namespace {

using namespace std::chrono_literals;

// A program that asked for our data and then reads nothing is let go after this.
constexpr auto writePatience = 10s;
// Binding data-control and hearing the starting selections: one round trip, once connected.
constexpr auto setUpTime = 1s;

// ext-data-control-v1 is wlroots' data-control version 2 under its standard name: the same
// objects, requests, events and argument types in the same order. Objects of either protocol go
// through one set of calls (the wlr ones); only the requests that create objects are sent with the
// protocol the manager was bound with, so each new object knows its own interface.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY &&
              EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
              EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION &&
              EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
              EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY &&
              EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE &&
              EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);
static_assert(sizeof(ext_data_control_device_v1_listener) == sizeof(zwlr_data_control_device_v1_listener) &&
              sizeof(ext_data_control_source_v1_listener) == sizeof(zwlr_data_control_source_v1_listener) &&
              sizeof(ext_data_control_offer_v1_listener) == sizeof(zwlr_data_control_offer_v1_listener));

const QStringList textTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                               QStringLiteral("UTF8_STRING"), QStringLiteral("TEXT"), QStringLiteral("STRING")};

} // namespace

QList<ClipboardRepresentation> transientTextFormats(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return {{QStringLiteral("text/plain;charset=utf-8"), utf8},
            {QStringLiteral("text/plain"), utf8},
            {QStringLiteral("UTF8_STRING"), utf8},
            {QStringLiteral("TEXT"), utf8},
            {clipboardPasswordManagerHintType, QByteArrayLiteral("secret")}};
}

// One source of ours on the seat: the formats it hands out while it is the selection.
struct DataControlSource {
    DataControlClipboard::Device *device = nullptr;
    zwlr_data_control_source_v1 *proxy = nullptr;
    QList<ClipboardRepresentation> formats;
    bool tracked = false;   // fetches of it count in dataRequestCount()
    bool echoSeen = false;  // the compositor has announced it back to us
    bool cancelled = false; // another source replaced it
};

struct DataControlClipboard::Device {
    struct Selection {
        zwlr_data_control_offer_v1 *offer = nullptr;
        QStringList offerTypes;
        // Ours while set and not cancelled: read from memory, never through the compositor.
        std::shared_ptr<DataControlSource> own;
        // The latest source we set; its announcement is no owner change of someone else.
        std::shared_ptr<DataControlSource> latestOwn;
        bool clearPending = false; // we set no source; the empty announcement is ours
        bool known = false;        // the first announcement (at binding) is the starting state
        std::atomic<quint64> changes{0};
    };

    WaylandConnection *connection = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    bool standard = false; // bound as ext-data-control-v1
    std::uint32_t version = 0;
    Selection clipboard;
    Selection primary;
    std::map<zwlr_data_control_offer_v1 *, QStringList> introduced;
    std::map<zwlr_data_control_source_v1 *, std::shared_ptr<DataControlSource>> sources;
    std::atomic<int> requests{0};
    std::atomic<quint64> syncsAsked{0};
    std::atomic<quint64> syncsDone{0};
    std::atomic<bool> finished{false};

    Selection &selection(bool isPrimary) { return isPrimary ? primary : clipboard; }
    bool primarySupported() const { return standard || version >= 2; }

    void announce(bool isPrimary, zwlr_data_control_offer_v1 *offer);
    void put(bool isPrimary, QList<ClipboardRepresentation> formats, bool tracked);
    void read(bool isPrimary, QStringList wanted, EventThread::Clock::time_point deadline, ReadDone done);
    void teardown();
};

namespace {

const zwlr_data_control_offer_v1_listener offerListener = {
    .offer =
        [](void *data, zwlr_data_control_offer_v1 *offer, const char *mimeType) {
            auto *device = static_cast<DataControlClipboard::Device *>(data);
            // One beyond the limit marks an offer that is never read (Device::read); the rest of
            // its formats are not even kept.
            QStringList &types = device->introduced[offer];
            if (types.size() > selectionFormatLimit) return;
            const QString type = QString::fromUtf8(mimeType);
            if (!types.contains(type)) types.append(type);
        },
};

const zwlr_data_control_device_v1_listener deviceListener = {
    .data_offer =
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *device = static_cast<DataControlClipboard::Device *>(data);
            device->introduced[offer];
            zwlr_data_control_offer_v1_add_listener(offer, &offerListener, device);
        },
    .selection =
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<DataControlClipboard::Device *>(data)->announce(false, offer);
        },
    .finished =
        [](void *data, zwlr_data_control_device_v1 *) {
            static_cast<DataControlClipboard::Device *>(data)->finished = true;
        },
    .primary_selection =
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            static_cast<DataControlClipboard::Device *>(data)->announce(true, offer);
        },
};

const zwlr_data_control_source_v1_listener sourceListener = {
    .send =
        [](void *data, zwlr_data_control_source_v1 *, const char *mimeType, int32_t fd) {
            auto *source = static_cast<DataControlSource *>(data);
            const QString type = QString::fromUtf8(mimeType);
            const auto found = std::find_if(source->formats.cbegin(), source->formats.cend(),
                                            [&](const ClipboardRepresentation &r) { return r.type == type; });
            if (found == source->formats.cend()) {
                close(fd);
                return;
            }
            // A clipboard manager reading the hint is no paste.
            if (source->tracked && type != clipboardPasswordManagerHintType) ++source->device->requests;
            writeAndClose(source->device->connection->thread(), fd, found->data,
                          std::chrono::duration_cast<std::chrono::milliseconds>(writePatience));
        },
    .cancelled =
        [](void *data, zwlr_data_control_source_v1 *proxy) {
            auto *source = static_cast<DataControlSource *>(data);
            DataControlClipboard::Device *device = source->device;
            source->cancelled = true;
            zwlr_data_control_source_v1_destroy(proxy);
            source->proxy = nullptr;
            for (bool isPrimary : {false, true}) {
                auto &selection = device->selection(isPrimary);
                if (selection.own.get() == source) selection.own.reset();
            }
            device->sources.erase(proxy); // may free the source: nothing after this
        },
};

bool sameTypes(const QStringList &a, const QList<ClipboardRepresentation> &b)
{
    QSet<QString> offered(a.cbegin(), a.cend());
    QSet<QString> ours;
    for (const auto &r : b) ours.insert(r.type);
    return offered == ours;
}

} // namespace

void DataControlClipboard::Device::announce(bool isPrimary, zwlr_data_control_offer_v1 *offer)
{
    Selection &s = selection(isPrimary);
    if (s.offer && s.offer != offer) {
        introduced.erase(s.offer);
        zwlr_data_control_offer_v1_destroy(s.offer);
    }
    s.offer = offer;
    s.offerTypes = offer ? introduced[offer] : QStringList();
    // The compositor announces a source of ours back to us too; that is the change we counted
    // when we set it. A source of someone else with the very same formats, set in the same
    // instant, would be taken for ours once: its change then shows with our announcement.
    bool ours = false;
    if (offer && s.latestOwn && !s.latestOwn->cancelled && !s.latestOwn->echoSeen &&
        sameTypes(s.offerTypes, s.latestOwn->formats)) {
        s.latestOwn->echoSeen = true;
        s.own = s.latestOwn;
        ours = true;
    } else if (!offer && s.clearPending) {
        ours = true;
    }
    s.clearPending = false;
    if (!ours) {
        s.own.reset();
        if (s.known) ++s.changes;
    }
    s.known = true;
}

void DataControlClipboard::Device::put(bool isPrimary, QList<ClipboardRepresentation> formats, bool tracked)
{
    Selection &s = selection(isPrimary);
    if (!device || finished) return;
    if (isPrimary && !primarySupported()) return;
    auto source = std::make_shared<DataControlSource>();
    source->device = this;
    source->formats = std::move(formats);
    source->tracked = tracked;
    if (source->formats.isEmpty()) {
        // An empty clipboard is no source at all.
        isPrimary ? zwlr_data_control_device_v1_set_primary_selection(device, nullptr)
                  : zwlr_data_control_device_v1_set_selection(device, nullptr);
        s.clearPending = true;
        s.latestOwn.reset();
        s.own.reset();
        return;
    }
    source->proxy =
        standard ? reinterpret_cast<zwlr_data_control_source_v1 *>(ext_data_control_manager_v1_create_data_source(
                       reinterpret_cast<ext_data_control_manager_v1 *>(manager)))
                 : zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source->proxy, &sourceListener, source.get());
    for (const auto &r : source->formats) zwlr_data_control_source_v1_offer(source->proxy, r.type.toUtf8().constData());
    isPrimary ? zwlr_data_control_device_v1_set_primary_selection(device, source->proxy)
              : zwlr_data_control_device_v1_set_selection(device, source->proxy);
    sources[source->proxy] = source;
    s.clearPending = false;
    s.latestOwn = source;
    // Ours from now on, whether or not the compositor announces it back.
    s.own = source;
}

void DataControlClipboard::Device::read(bool isPrimary, QStringList wanted, EventThread::Clock::time_point deadline,
                                        ReadDone done)
{
    if (!device) return done(std::nullopt); // not set up, or undone
    Selection &s = selection(isPrimary);
    const auto keep = [&wanted](const QString &type) { return wanted.isEmpty() || wanted.contains(type); };
    if (s.own && !s.own->cancelled) {
        QList<ClipboardRepresentation> result;
        for (const auto &r : s.own->formats)
            if (keep(r.type)) result.append(r);
        done(std::move(result));
        return;
    }
    if (!s.offer) {
        done(QList<ClipboardRepresentation>());
        return;
    }
    // More formats than any program offers could not all be kept, nor read at once (a pipe each).
    if (s.offerTypes.size() > selectionFormatLimit) return done(std::nullopt);
    QList<PipeFormat> pipes;
    for (const QString &type : s.offerTypes) {
        if (!keep(type)) continue;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            for (const PipeFormat &p : pipes) close(p.fd);
            done(std::nullopt);
            return;
        }
        zwlr_data_control_offer_v1_receive(s.offer, type.toUtf8().constData(), ends[1]);
        close(ends[1]); // the request carries a duplicate to the owner
        pipes.append({type, ends[0]});
    }
    wl_display_flush(connection->display());
    readFormats(connection->thread(), std::move(pipes), deadline, clipboardSnapshotByteLimit,
                [done = std::move(done)](std::optional<QList<ReadFormat>> formats) {
                    if (!formats) return done(std::nullopt);
                    QList<ClipboardRepresentation> result;
                    // A format the owner offered but handed nothing for is not part of its clipboard.
                    for (ReadFormat &f : *formats)
                        if (!f.data.isEmpty()) result.append({std::move(f.type), std::move(f.data)});
                    done(std::move(result));
                });
}

void DataControlClipboard::Device::teardown()
{
    for (auto &[proxy, source] : sources) {
        zwlr_data_control_source_v1_destroy(proxy);
        source->proxy = nullptr;
        source->cancelled = true;
    }
    sources.clear();
    for (auto &[offer, types] : introduced) zwlr_data_control_offer_v1_destroy(offer);
    introduced.clear();
    clipboard.offer = primary.offer = nullptr;
    clipboard.own.reset();
    primary.own.reset();
    clipboard.latestOwn.reset();
    primary.latestOwn.reset();
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    device = nullptr;
    manager = nullptr;
    if (!connection->failed()) wl_display_flush(connection->display());
}

std::unique_ptr<DataControlClipboard> DataControlClipboard::create(std::shared_ptr<WaylandConnection> connection)
{
    if (!connection) return nullptr;
    auto device = std::make_shared<Device>();
    device->connection = connection.get();
    auto readiness = std::make_shared<Readiness>(connection->readiness().deadline() + setUpTime);
    WaylandConnection *c = connection.get();
    c->setUpBackend(
        readiness,
        [device, c](std::function<void(bool)> finish) {
            // The standard protocol where the compositor offers it (KWin 6.4, wlroots 0.19 on),
            // wlroots' own otherwise.
            const std::uint32_t standard = c->globalVersion("ext_data_control_manager_v1");
            const std::uint32_t offered = c->globalVersion("zwlr_data_control_manager_v1");
            if ((!standard && !offered) || !c->seat()) return finish(false);
            if (standard) {
                device->standard = true;
                device->version = 1;
                auto *manager = static_cast<ext_data_control_manager_v1 *>(
                    c->bind(&ext_data_control_manager_v1_interface, device->version));
                device->manager = reinterpret_cast<zwlr_data_control_manager_v1 *>(manager);
                device->device = reinterpret_cast<zwlr_data_control_device_v1 *>(
                    ext_data_control_manager_v1_get_data_device(manager, c->seat()));
            } else {
                device->version = std::min<std::uint32_t>(2, offered);
                device->manager = static_cast<zwlr_data_control_manager_v1 *>(
                    c->bind(&zwlr_data_control_manager_v1_interface, device->version));
                device->device = zwlr_data_control_manager_v1_get_data_device(device->manager, c->seat());
            }
            zwlr_data_control_device_v1_add_listener(device->device, &deviceListener, device.get());
            // The starting selections arrive before the answer, when there are any (KWin announces
            // no empty clipboard): from then on every announcement is an owner change.
            c->afterRoundTrip([device, c, finish] {
                device->clipboard.known = device->primary.known = true;
                finish(!c->failed());
            });
        },
        [device] { device->teardown(); });
    return std::unique_ptr<DataControlClipboard>(
        new DataControlClipboard(std::move(connection), std::move(device), std::move(readiness)));
}

DataControlClipboard::DataControlClipboard(std::shared_ptr<WaylandConnection> connection,
                                           std::shared_ptr<Device> device, std::shared_ptr<Readiness> readiness)
    : m_connection(std::move(connection)), m_device(std::move(device)), m_readiness(std::move(readiness))
{}

bool DataControlClipboard::isReady() const
{
    return m_readiness->state() == Readiness::State::ready && !m_device->finished;
}

DataControlClipboard::~DataControlClipboard()
{
    m_connection->thread().post([device = m_device] { device->teardown(); });
}

QCoro::Task<std::optional<QList<ClipboardRepresentation>>> DataControlClipboard::snapshot(
    std::chrono::milliseconds deadline)
{
    using Result = std::optional<QList<ClipboardRepresentation>>;
    auto completion = std::make_shared<detail::Completion<Result>>();
    const auto by = EventThread::Clock::now() + deadline;
    m_connection->thread().post([device = m_device, completion, by] {
        device->read(false, {}, by, [completion](Result result) { completion->setValue(std::move(result)); });
    });
    co_return co_await detail::await(completion);
}

QCoro::Task<SelectionTextRead> DataControlClipboard::readPrimaryText(std::chrono::milliseconds deadline)
{
    using Result = std::optional<QList<ClipboardRepresentation>>;
    auto completion = std::make_shared<detail::Completion<Result>>();
    const auto by = EventThread::Clock::now() + deadline;
    m_connection->thread().post([device = m_device, completion, by] {
        Device::Selection &s = device->selection(true);
        // The first text format the owner offers, as a paste would take it.
        QStringList offered = s.offerTypes;
        if (s.own) {
            offered.clear();
            for (const auto &r : s.own->formats) offered.append(r.type);
        }
        auto done = [completion](Result result) { completion->setValue(std::move(result)); };
        for (const QString &type : textTypes)
            if (offered.contains(type)) return device->read(true, {type}, by, std::move(done));
        done(QList<ClipboardRepresentation>());
    });
    const Result formats = co_await detail::await(completion);
    if (!formats) co_return SelectionTextRead{};
    co_return SelectionTextRead{true, clipboardText(*formats)};
}

quint64 DataControlClipboard::changeCount()
{
    return m_device->clipboard.changes;
}

quint64 DataControlClipboard::primaryChangeCount()
{
    return m_device->primary.changes;
}

void DataControlClipboard::prepareToWrite()
{
    // A round trip: once it is back, every owner change the compositor made before it has been
    // counted here.
    ++m_device->syncsAsked;
    m_connection->thread().post(
        [device = m_device, c = m_connection.get()] { c->afterRoundTrip([device] { ++device->syncsDone; }); });
}

bool DataControlClipboard::isPrepared()
{
    return m_device->syncsDone >= m_device->syncsAsked;
}

bool DataControlClipboard::put(bool primary, QList<ClipboardRepresentation> formats, bool tracked)
{
    if (!isReady() || (primary && !m_device->primarySupported())) return false;
    // Counted here, at once: the caller reads the count right after the write.
    ++m_device->selection(primary).changes;
    m_connection->thread().post([device = m_device, primary, formats = std::move(formats), tracked]() mutable {
        device->put(primary, std::move(formats), tracked);
    });
    return true;
}

bool DataControlClipboard::write(const QList<ClipboardRepresentation> &representations)
{
    return put(false, representations, false);
}

bool DataControlClipboard::writeTransientText(const QString &text)
{
    m_device->requests = 0;
    return put(false, transientTextFormats(text), true);
}

int DataControlClipboard::dataRequestCount()
{
    return m_device->requests;
}

QCoro::Task<SelectionTextRead> DataControlClipboard::primarySelectionText(qint64, std::chrono::milliseconds)
{
    co_return SelectionTextRead{true, std::nullopt};
}

QCoro::Task<SelectionTextRead> DataControlClipboard::primaryText(std::chrono::milliseconds deadline)
{
    if (!isReady()) co_return SelectionTextRead{};
    if (!m_device->primarySupported()) co_return SelectionTextRead{true, std::nullopt};
    co_return co_await readPrimaryText(deadline);
}

bool DataControlClipboard::writeTransientPrimaryText(const QString &text)
{
    m_device->requests = 0;
    return put(true, transientTextFormats(text), true);
}

bool DataControlClipboard::restorePrimaryText(const std::optional<QString> &text)
{
    QList<ClipboardRepresentation> formats;
    if (text) {
        const QByteArray utf8 = text->toUtf8();
        for (const QString &type : textTypes.mid(0, 4)) formats.append({type, utf8});
    }
    return put(true, formats, false);
}

} // namespace klarinto
