#include "platform/freedesktop/portal_request.h"

#include "foundation/detail/hop.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QObject>

#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace klarinto {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

using ResponseCompletion = detail::Completion<PortalResponse>;

// Takes a Request's Response for the coroutine that waits on it.
class PortalResponseReceiver : public QObject
{
    Q_OBJECT
public:
    explicit PortalResponseReceiver(std::shared_ptr<ResponseCompletion> completion)
        : m_completion(std::move(completion))
    {}

Q_SIGNALS:
    void answered();

public Q_SLOTS:
    void response(uint code, const QVariantMap &results)
    {
        Q_EMIT answered();
        PortalResponse answer;
        answer.code = code <= 2 ? PortalResponse::Code(code) : PortalResponse::Code::failed;
        answer.results = results;
        m_completion->setValue(std::move(answer));
    }

private:
    std::shared_ptr<ResponseCompletion> m_completion;
};

template <typename T>
QCoro::Task<> waitThenAnswer(Clock &clock, Duration bound, CancelToken token,
                             std::shared_ptr<detail::Completion<T>> completion, T answer)
{
    const bool slept = co_await clock.sleep(bound, token);
    if (slept) completion->setValue(std::move(answer));
}

} // namespace

// xdg-desktop-portal handles each method call on a thread of its own and passes it on to the
// desktop's backend from there, so calls sent back to back can reach the backend in another order:
// Control after the V of a chord, a release before its press, a new session before the Close of
// the old one that had its path. It passes a call on before it answers it, so a call that waits
// for the answer to the one before arrives after it. One queue serves all buses of a thread on the
// same connection.
struct PortalBus::OrderedCalls {
    using Answered = std::function<void(const QDBusPendingCall &)>;
    struct Waiting {
        QDBusMessage call;
        QPointer<QObject> context;
        // Whether the call came with a context: one that died while the call waited in the queue
        // is null by the time it goes out, and its answer must not run as if none had been given.
        bool hasContext;
        Answered answered;
        int timeout;
    };

    QDBusConnection connection;
    std::deque<Waiting> waiting;
    bool underWay = false;

    static std::shared_ptr<OrderedCalls> of(const QDBusConnection &connection)
    {
        thread_local std::map<QString, std::weak_ptr<OrderedCalls>> queues;
        std::weak_ptr<OrderedCalls> &known = queues[connection.name()];
        std::shared_ptr<OrderedCalls> calls = known.lock();
        if (!calls) {
            calls = std::make_shared<OrderedCalls>(OrderedCalls{connection, {}, false});
            known = calls;
            registerApplication(calls);
        }
        return calls;
    }

    // A program outside a sandbox is known to the portal by the app id of its systemd scope, which
    // a program started from a terminal or an autostart entry does not have; GNOME 48 binds no
    // shortcuts for a program it cannot name. Telling the portal the id (from xdg-desktop-portal
    // 1.19 on) must come before any other call of the connection; an older portal, or one that
    // knows the program already, refuses it, and nothing changes.
    static void registerApplication(const std::shared_ptr<OrderedCalls> &calls)
    {
        const QString id = QGuiApplication::desktopFileName();
        if (id.isEmpty()) return;
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalObjectPath,
                                                           QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                           QStringLiteral("Register"));
        call.setArguments({id, QVariantMap()});
        enqueue(calls, std::move(call));
    }

    // `answered` runs with the portal's answer while `context` lives; without a context the call
    // is only sent.
    static void enqueue(const std::shared_ptr<OrderedCalls> &calls, QDBusMessage call, QObject *context = nullptr,
                        Answered answered = {}, int timeout = -1)
    {
        calls->waiting.push_back({std::move(call), context, context != nullptr, std::move(answered), timeout});
        sendNext(calls);
    }

    static void sendNext(const std::shared_ptr<OrderedCalls> &calls)
    {
        if (calls->underWay || calls->waiting.empty()) return;
        Waiting next = std::move(calls->waiting.front());
        calls->waiting.pop_front();
        calls->underWay = true;
        // Held by the answer's handler: what was sent goes out even once the bus's owner is gone.
        auto *watcher = new QDBusPendingCallWatcher(calls->connection.asyncCall(next.call, next.timeout));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [calls, context = next.context, hasContext = next.hasContext,
                          answered = std::move(next.answered)](QDBusPendingCallWatcher *finished) {
                             finished->deleteLater();
                             calls->underWay = false;
                             if (answered && (!hasContext || context)) answered(*finished);
                             sendNext(calls);
                         });
    }
};

QDBusConnection portalConnection()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("klarinto-portal"));
}

PortalBus::PortalBus(QDBusConnection connection, QString service)
    : m_connection(std::move(connection)), m_service(std::move(service)), m_ordered(OrderedCalls::of(m_connection))
{
    registerPortalTypes();
}

QString PortalBus::newToken()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("klarinto%1").arg(++counter);
}

QString PortalBus::objectPath(const QString &kind, const QString &token) const
{
    // ":1.42" becomes "1_42".
    QString sender = m_connection.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalObjectPath + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

QCoro::Task<PortalResponse> PortalBus::request(QString interface, QString method, QVariantList arguments,
                                               QVariantMap options, Clock &clock, std::optional<Duration> bound,
                                               CancelToken stop) const
{
    if (!m_connection.isConnected() || stop.isCancelled()) co_return PortalResponse{};
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString expected = objectPath(QStringLiteral("request"), token);

    // What the wait learned besides the answer: where the request lives, and whether it still
    // does (answered, refused, or gone with the portal).
    struct Request {
        QString path;
        bool over = false;
    };
    auto request = std::make_shared<Request>(Request{expected, false});
    auto completion = std::make_shared<ResponseCompletion>();
    auto receiver = std::make_unique<PortalResponseReceiver>(completion);
    QObject::connect(receiver.get(), &PortalResponseReceiver::answered, receiver.get(),
                     [request] { request->over = true; });
    QDBusConnection connection = m_connection;
    const char *slot = SLOT(response(uint, QVariantMap));
    connection.connect(m_service, expected, requestInterface, QStringLiteral("Response"), receiver.get(), slot);
    // A portal that leaves the bus answers nothing more.
    auto *portalGone =
        new QDBusServiceWatcher(m_service, connection, QDBusServiceWatcher::WatchForUnregistration, receiver.get());
    QObject::connect(portalGone, &QDBusServiceWatcher::serviceUnregistered, receiver.get(), [request, completion] {
        request->over = true;
        completion->setValue(PortalResponse{});
    });

    QDBusMessage call = QDBusMessage::createMethodCall(m_service, portalObjectPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    OrderedCalls::enqueue(m_ordered, call, receiver.get(),
                          [connection, service = m_service, expected, request, completion, receiver = receiver.get(),
                           slot](const QDBusPendingCall &answer) mutable {
                              const QDBusPendingReply<QDBusObjectPath> reply = answer;
                              if (reply.isError()) {
                                  request->over = true;
                                  // A portal that runs but does not offer the interface (from 1.18 on
                                  // it leaves out what no backend of the desktop serves) has answered
                                  // for good: it cannot. Anything else may pass.
                                  const QString error = reply.error().name();
                                  PortalResponse answer;
                                  if (error == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
                                      error == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
                                      answer.code = PortalResponse::Code::failed;
                                  completion->setValue(answer);
                                  return;
                              }
                              // Portals before the handle_token convention chose the path themselves.
                              const QString path = reply.value().path();
                              if (path != expected) {
                                  request->path = path;
                                  connection.connect(service, path, requestInterface, QStringLiteral("Response"),
                                                     receiver, slot);
                              }
                          });

    // Given up on: closed after the call (the queue keeps the order), even where the call itself
    // has not gone out yet.
    const auto giveUp = [bus = *this, request] {
        if (request->over) return;
        request->over = true;
        bus.send(request->path, requestInterface, QStringLiteral("Close"), {});
    };
    CancelToken timer;
    if (bound) waitThenAnswer(clock, *bound, timer, completion, PortalResponse{});
    // Closed at once: whoever stops the wait may close the request's session right after.
    CancelRegistration stopped = stop.onCancel([giveUp, completion] {
        giveUp();
        completion->setValue(PortalResponse{});
    });
    PortalResponse response = co_await detail::await(completion);
    timer.cancel();
    stopped.reset();
    if (response.code == PortalResponse::Code::noAnswer) giveUp();
    co_return response;
}

QString PortalBus::openedSession(const PortalResponse &created, const QString &token, QObject *receiver,
                                 const char *slot) const
{
    // A string in the portal's documents, an object path in some backends.
    const QVariant handle = created.results.value(QStringLiteral("session_handle"));
    QString session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : QString();
    if (session.isEmpty()) session = handle.toString();
    if (session.isEmpty()) session = objectPath(QStringLiteral("session"), token);
    QDBusConnection(m_connection)
        .connect(m_service, session, portalSessionInterface, QStringLiteral("Closed"), receiver, slot);
    return session;
}

void PortalBus::closeSession(const QString &session, QObject *receiver, const char *slot) const
{
    forgetSession(session, receiver, slot);
    send(session, portalSessionInterface, QStringLiteral("Close"), {});
}

void PortalBus::forgetSession(const QString &session, QObject *receiver, const char *slot) const
{
    QDBusConnection(m_connection)
        .disconnect(m_service, session, portalSessionInterface, QStringLiteral("Closed"), receiver, slot);
}

void PortalBus::watchDesktop(QObject *receiver, std::function<void(const QString &name)> gone) const
{
    auto *watcher = new QDBusServiceWatcher(receiver);
    watcher->setConnection(m_connection);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // The backends' names all begin so (….gnome, ….kde, ….gtk, …); a trailing * matches them all.
    watcher->setWatchedServices({m_service, QStringLiteral("org.freedesktop.impl.portal.desktop*")});
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, receiver,
                     [gone = std::move(gone)](const QString &name) { gone(name); });
}

void PortalBus::send(const QString &path, const QString &interface, const QString &method,
                     const QVariantList &arguments, QObject *context, std::function<void(bool refused)> answered,
                     Duration timeout) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, path, interface, method);
    call.setArguments(arguments);
    OrderedCalls::Answered report;
    if (answered)
        report = [answered = std::move(answered)](const QDBusPendingCall &answer) { answered(answer.isError()); };
    OrderedCalls::enqueue(m_ordered, std::move(call), context, std::move(report),
                          int(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
}

QCoro::Task<QVariant> PortalBus::property(QString interface, QString name, Clock &clock, Duration bound) const
{
    if (!m_connection.isConnected()) co_return QVariant();
    auto completion = std::make_shared<detail::Completion<QVariant>>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_service, portalObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({interface, name});
    // Without a context: the answer goes to the completion, which outlives the caller's wait.
    OrderedCalls::enqueue(
        m_ordered, std::move(call), nullptr,
        [completion](const QDBusPendingCall &answer) {
            const QDBusPendingReply<QDBusVariant> reply = answer;
            completion->setValue(reply.isError() ? QVariant() : reply.value().variant());
        },
        int(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
    CancelToken timer;
    waitThenAnswer(clock, bound, timer, completion, QVariant());
    QVariant value = co_await detail::await(completion);
    timer.cancel();
    co_return value;
}

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerPortalTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

QList<PortalShortcut> portalShortcutsOf(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

} // namespace klarinto

#include "portal_request.moc"
