#include "platform/freedesktop/keychain_history_key_store.h"

#include "foundation/protected_files.h"
#include "platform/aes_gcm.h"

#include <QFile>

#include <libsecret/secret.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace klarinto {

namespace {

using Code = HistoryEncryptionError::Code;
using Clock = std::chrono::steady_clock;

constexpr char contentType[] = "application/octet-stream";
constexpr char itemLabel[] = "Klarinto: sleutel van de lokale geschiedenis";

const SecretSchema &keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.klarinto.app.HistoryKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

[[noreturn]] void fail(Code code, int status = 0)
{
    throw HistoryEncryptionError{code, status};
}

// Whether a failed call means "the key store is not there right now" rather than a real answer.
bool meansUnavailable(const GError *error)
{
    if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) return true;
    return error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
}

[[noreturn]] void failWith(GError *error)
{
    const bool unavailable = meansUnavailable(error);
    const int status = error->code;
    g_error_free(error);
    fail(unavailable ? Code::keyStoreUnavailable : Code::keychain, status);
}

template <typename T, void (*Free)(T *)>
struct GPtr {
    T *p = nullptr;
    GPtr() = default;
    explicit GPtr(T *value) : p(value) {}
    GPtr(const GPtr &) = delete;
    GPtr &operator=(const GPtr &) = delete;
    ~GPtr()
    {
        if (p) Free(p);
    }
    T *get() const { return p; }
};
void unrefObject(GObject *o)
{
    g_object_unref(o);
}
void unrefValue(SecretValue *v)
{
    secret_value_unref(v);
}
void unrefTable(GHashTable *t)
{
    g_hash_table_unref(t);
}

// Runs asynchronous GLib calls on a private main context of the calling thread, each bounded: a
// timer cancels the call, so a hung service answers "unavailable" instead of holding the thread for
// the D-Bus default of 25 seconds.
class BoundedCalls
{
public:
    explicit BoundedCalls(std::chrono::milliseconds timeout) : m_timeout(timeout), m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
    }
    ~BoundedCalls()
    {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    BoundedCalls(const BoundedCalls &) = delete;
    BoundedCalls &operator=(const BoundedCalls &) = delete;

    // `start(cancellable, callback, userData)` begins the call; the returned result (owned by the
    // caller) goes to the matching _finish function.
    template <typename Start>
    GAsyncResult *run(Start &&start)
    {
        // Heap-held so that a call that ignores its cancellation can still complete safely later.
        struct Pending {
            GAsyncResult *result = nullptr;
            bool abandoned = false;
        };
        auto *pending = new Pending;
        GCancellable *cancellable = g_cancellable_new();
        start(
            cancellable,
            +[](GObject *, GAsyncResult *result, gpointer data) {
                auto *p = static_cast<Pending *>(data);
                if (p->abandoned) {
                    delete p;
                    return;
                }
                p->result = G_ASYNC_RESULT(g_object_ref(result));
            },
            pending);
        GSource *timer = g_timeout_source_new(guint(m_timeout.count()));
        g_source_set_callback(
            timer,
            +[](gpointer data) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable *>(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancellable), g_object_unref);
        g_source_attach(timer, m_context);
        // A cancelled call completes at once; this second limit only guards against one that does not.
        bool expired = false;
        GSource *limit = g_timeout_source_new(guint(m_timeout.count()) + 1000);
        g_source_set_callback(
            limit,
            +[](gpointer data) -> gboolean {
                *static_cast<bool *>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(limit, m_context);

        while (!pending->result && !expired) g_main_context_iteration(m_context, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_object_unref(cancellable);
        GAsyncResult *result = pending->result;
        if (!result) {
            pending->abandoned = true;
            fail(Code::keyStoreUnavailable);
        }
        delete pending;
        return result;
    }

private:
    std::chrono::milliseconds m_timeout;
    GMainContext *m_context;
};

struct FoundItem {
    guint64 created = 0;
    QByteArray path;
    bool locked = false;
    SecureBytes secret;
    bool hasSecret = false;
};

class SecretServiceSession
{
public:
    SecretServiceSession(const KeychainHistoryEncryptionKeyStore::Options &options)
        : m_options(options), m_calls(options.callTimeout), m_service(openService()),
          m_serviceName(options.service.toUtf8()), m_accountName(options.account.toUtf8())
    {}

    // The matching items, oldest first (creation time, then object path), so that every process
    // settles on the same item when a race left several.
    std::vector<FoundItem> search()
    {
        GPtr<GHashTable, unrefTable> attributes(newAttributes());
        GAsyncResult *result = m_calls.run([&](GCancellable *c, GAsyncReadyCallback cb, gpointer data) {
            // Without SECRET_SEARCH_UNLOCK nothing ever prompts; locked items come back without secret.
            secret_service_search(service(), &keySchema(), attributes.get(),
                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), c, cb, data);
        });
        GError *error = nullptr;
        GList *items = secret_service_search_finish(service(), result, &error);
        g_object_unref(result);
        if (error) failWith(error);

        std::vector<FoundItem> found;
        for (GList *l = items; l; l = l->next) {
            auto *item = SECRET_ITEM(l->data);
            FoundItem f;
            f.created = secret_item_get_created(item);
            f.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
            f.locked = secret_item_get_locked(item);
            if (SecretValue *value = secret_item_get_secret(item)) {
                gsize length = 0;
                const gchar *bytes = secret_value_get(value, &length);
                f.secret = SecureBytes(bytes, length);
                f.hasSecret = true;
                secret_value_unref(value);
            }
            found.push_back(std::move(f));
        }
        g_list_free_full(items, g_object_unref);
        std::sort(found.begin(), found.end(), [](const FoundItem &a, const FoundItem &b) {
            return a.created != b.created ? a.created < b.created : a.path < b.path;
        });
        return found;
    }

    void create(const SecureBytes &key)
    {
        GAsyncResult *aliasResult = m_calls.run([&](GCancellable *c, GAsyncReadyCallback cb, gpointer data) {
            secret_collection_for_alias(service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, cb, data);
        });
        GError *error = nullptr;
        GPtr<GObject, unrefObject> collection(G_OBJECT(secret_collection_for_alias_finish(aliasResult, &error)));
        g_object_unref(aliasResult);
        if (error) failWith(error);
        // No default keyring, or a locked one: creating would prompt. Try again once it is unlocked.
        if (!collection.get() || secret_collection_get_locked(SECRET_COLLECTION(collection.get())))
            fail(Code::keyStoreUnavailable);

        GPtr<GHashTable, unrefTable> attributes(newAttributes());
        GPtr<SecretValue, unrefValue> value(
            secret_value_new(reinterpret_cast<const gchar *>(key.data()), gssize(key.size()), contentType));
        GAsyncResult *result = m_calls.run([&](GCancellable *c, GAsyncReadyCallback cb, gpointer data) {
            secret_item_create(SECRET_COLLECTION(collection.get()), &keySchema(), attributes.get(), itemLabel,
                               value.get(), SECRET_ITEM_CREATE_NONE, c, cb, data);
        });
        GPtr<GObject, unrefObject> item(G_OBJECT(secret_item_create_finish(result, &error)));
        g_object_unref(result);
        if (error) failWith(error);
    }

    // Deletes every matching item.
    void clear()
    {
        GPtr<GHashTable, unrefTable> attributes(newAttributes());
        GAsyncResult *result = m_calls.run([&](GCancellable *c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_clear(service(), &keySchema(), attributes.get(), c, cb, data);
        });
        GError *error = nullptr;
        secret_service_clear_finish(service(), result, &error);
        g_object_unref(result);
        if (error) failWith(error);
    }

private:
    SecretService *service() const { return SECRET_SERVICE(m_service.get()); }

    GObject *openService()
    {
        // A private service object rather than libsecret's shared one: its proxies belong to this
        // call's main context, which goes away when the call ends.
        GAsyncResult *result = m_calls.run([](GCancellable *c, GAsyncReadyCallback cb, gpointer data) {
            secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, data);
        });
        GError *error = nullptr;
        SecretService *service = secret_service_open_finish(result, &error);
        g_object_unref(result);
        if (error) failWith(error);
        return G_OBJECT(service);
    }

    GHashTable *newAttributes() const
    {
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char *>("service"), const_cast<char *>(m_serviceName.constData()));
        g_hash_table_insert(attributes, const_cast<char *>("account"), const_cast<char *>(m_accountName.constData()));
        return attributes;
    }

    const KeychainHistoryEncryptionKeyStore::Options &m_options;
    BoundedCalls m_calls;
    GPtr<GObject, unrefObject> m_service;
    QByteArray m_serviceName;
    QByteArray m_accountName;
};

// The oldest item decides; when it cannot be read now (locked), nothing else is used in its place.
std::optional<SecureBytes> chooseKey(std::vector<FoundItem> &items)
{
    if (items.empty()) return std::nullopt;
    FoundItem &oldest = items.front();
    if (oldest.locked || !oldest.hasSecret) fail(Code::keyStoreUnavailable);
    if (oldest.secret.size() != aes_gcm::keySize) fail(Code::invalidKey);
    return std::move(oldest.secret);
}

// An advisory lock between processes, taken without ever blocking beyond the deadline.
class CreationLock
{
public:
    CreationLock(const QString &path, Clock::time_point deadline)
    {
        const QByteArray name = QFile::encodeName(path);
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0) fail(Code::keyStoreUnavailable, errno);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline) {
                const int error = errno;
                ::close(m_fd);
                fail(Code::keyStoreUnavailable, error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~CreationLock()
    {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
    CreationLock(const CreationLock &) = delete;
    CreationLock &operator=(const CreationLock &) = delete;

private:
    int m_fd = -1;
};

QString defaultLockFilePath()
{
    auto folder = programDirectory();
    return folder ? folder.value() + QStringLiteral("/history-key.lock") : QString();
}

} // namespace

KeychainHistoryEncryptionKeyStore::KeychainHistoryEncryptionKeyStore() : KeychainHistoryEncryptionKeyStore(Options{}) {}

KeychainHistoryEncryptionKeyStore::KeychainHistoryEncryptionKeyStore(Options options) : m_options(std::move(options)) {}

namespace {

QString lockFilePathOf(const KeychainHistoryEncryptionKeyStore::Options &options)
{
    const QString path = options.lockFilePath.isEmpty() ? defaultLockFilePath() : options.lockFilePath;
    if (path.isEmpty()) fail(Code::keyStoreUnavailable);
    return path;
}

// A new key into the keyring and the one a lookup then returns; under the creation lock.
SecureBytes createAndFind(SecretServiceSession &session)
{
    auto fresh = aes_gcm::randomBytes(aes_gcm::keySize);
    if (!fresh) fail(Code::keychain);
    session.create(*fresh);
    fresh->wipe();
    auto items = session.search();
    if (auto key = chooseKey(items)) return std::move(*key);
    fail(Code::keyStoreUnavailable);
}

} // namespace

SecureBytes KeychainHistoryEncryptionKeyStore::loadOrCreateKey()
{
    SecretServiceSession session(m_options);
    {
        auto items = session.search();
        if (auto key = chooseKey(items)) return std::move(*key);
    }

    // The Secret Service has no "duplicate item" answer, so two processes could each add a key. Under
    // the lock only one adds; whoever comes second finds that key on its second lookup. And whatever
    // happened, the key used is the one a lookup returns, never merely the one just made.
    // Resolved here rather than at construction: finding the program's folder touches the disk.
    CreationLock lock(lockFilePathOf(m_options), Clock::now() + m_options.callTimeout);
    {
        auto items = session.search();
        if (auto key = chooseKey(items)) return std::move(*key);
    }
    return createAndFind(session);
}

SecureBytes KeychainHistoryEncryptionKeyStore::replaceKey()
{
    SecretServiceSession session(m_options);
    CreationLock lock(lockFilePathOf(m_options), Clock::now() + m_options.callTimeout);
    // A locked item cannot be deleted without a prompt, and left behind as the oldest it would win
    // again: nothing changes until the keyring is open.
    for (const FoundItem &item : session.search())
        if (item.locked || !item.hasSecret) fail(Code::keyStoreUnavailable);
    // The old key goes first: a failure after this point leaves no key at all, never the old one.
    session.clear();
    if (!session.search().empty()) fail(Code::keychain);
    return createAndFind(session);
}

} // namespace klarinto
