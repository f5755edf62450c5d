/*
 * Checks how the history key is found, created, replaced and refused in the Secret Service, and
 * what happens when that service is absent or mute. The first tests need a working service with a
 * default collection on the session bus; they plant and read items directly through libsecret, so
 * the store's results are compared with what is really kept. The last tests start a private bus
 * and run the probe program against it as a child process, because the bus address has to be set
 * in the environment before the first connection. In both groups a fresh account keeps one run's
 * items away from another's.
 */
#include "platform/freedesktop/keychain_history_key_store.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <libsecret/secret.h>

#include <future>
#include <thread>

using namespace klarinto;
using Code = HistoryEncryptionError::Code;

namespace {

// The names here must match those the store uses, or the helpers would plant and find items the
// store never sees. The value is static because libsecret is handed its address, and the zeroed
// rest of the attribute array marks the end of the list.
const SecretSchema &schema()
{
    static const SecretSchema s = [] {
        SecretSchema x{};
        x.name = "com.klarinto.app.HistoryKey";
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return s;
}

// Each test uses an account of its own, so the tests never see each other's items.
KeychainHistoryEncryptionKeyStore::Options freshOptions(const QTemporaryDir &dir)
{
    KeychainHistoryEncryptionKeyStore::Options options;
    options.account = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Stores built from the same options share this lock file, while each test keeps its own in
    // its temporary folder.
    options.lockFilePath = dir.filePath(QStringLiteral("history-key.lock"));
    return options;
}

// Two digits a byte, so a key of 32 bytes gives the 64 characters the tests look for.
QByteArray hex(const SecureBytes &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), qsizetype(key.size())).toHex();
}

// Stores a value for the options' item directly, the way another program (or an older start) could.
void storeDirectly(const KeychainHistoryEncryptionKeyStore::Options &options, const QByteArray &bytes)
{
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError *error = nullptr;
    GHashTable *attributes = secret_attributes_build(&schema(), "service", options.service.toUtf8().constData(),
                                                     "account", options.account.toUtf8().constData(), nullptr);
    // The binary store call replaces an existing item; create one next to it instead.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    // Fatal assertions return from the function they stand in, which is why this helper returns
    // void.
    ASSERT_FALSE(error);
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_FALSE(error);
    SecretItem *item = secret_item_create_sync(collection, &schema(), attributes, "test", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    ASSERT_FALSE(error);
    g_object_unref(item);
    g_object_unref(collection);
    g_object_unref(service);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
}

struct StoredItem {
    QByteArray bytes;
};

QList<StoredItem> storedItems(const KeychainHistoryEncryptionKeyStore::Options &options)
{
    GError *error = nullptr;
    QList<StoredItem> result;
    // Without SECRET_SEARCH_ALL the search would stop at one match and hide duplicates, which the
    // tests count; loading the secrets at once makes the values ready to read below.
    GList *items = secret_password_search_sync(
        &schema(), SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error, "service",
        options.service.toUtf8().constData(), "account", options.account.toUtf8().constData(), nullptr);
    EXPECT_FALSE(error);
    for (GList *l = items; l; l = l->next) {
        SecretValue *value = secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(l->data), nullptr, &error);
        EXPECT_FALSE(error);
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        // The bytes belong to value, so they are copied before it is released.
        result.append({QByteArray(bytes, qsizetype(length))});
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

Code errorOf(KeychainHistoryEncryptionKeyStore &store)
{
    try {
        store.loadOrCreateKey();
    } catch (const HistoryEncryptionError &e) {
        return e.code;
    }
    // Reached only when no error was thrown. The failure is recorded here; the code returned after
    // it just satisfies the return type.
    ADD_FAILURE() << "no error";
    return Code::keychain;
}

} // namespace

TEST(KeychainKeyStore, CreatesOneBinaryItemAndEveryLaterStartFindsTheSameKey)
{
    QTemporaryDir dir;
    const auto options = freshOptions(dir);
    const QByteArray first = hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey());
    EXPECT_EQ(first.size(), 64);
    // A new store object stands for the next start of the program.
    EXPECT_EQ(hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey()), first);

    const auto items = storedItems(options);
    ASSERT_EQ(items.size(), 1);
    // The item holds the raw key bytes, not their hex form, so they are converted before
    // comparing.
    EXPECT_EQ(items[0].bytes.toHex(), first);
}

TEST(KeychainKeyStore, RacingStartsAgreeOnOneKey)
{
    QTemporaryDir dir;
    const auto options = freshOptions(dir);
    std::vector<std::future<QByteArray>> starts;
    // The async policy gives each start a thread of its own; the default could run them one after
    // another in get() and there would be no race. Each lambda also builds its own store object.
    for (int i = 0; i < 4; ++i)
        starts.push_back(std::async(std::launch::async,
                                    [&] { return hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey()); }));
    QSet<QByteArray> keys;
    // get() waits for the start and rethrows here whatever error it ended with.
    for (auto &start : starts) keys.insert(start.get());
    EXPECT_EQ(keys.size(), 1);
    // Equal keys alone would not show this: a start that lost the race must not leave a second
    // item behind.
    EXPECT_EQ(storedItems(options).size(), 1);
}

TEST(KeychainKeyStore, SeveralItemsLeftByEarlierRacesGiveEveryStartTheSameKey)
{
    QTemporaryDir dir;
    const auto options = freshOptions(dir);
    storeDirectly(options, QByteArray(32, 'a'));
    storeDirectly(options, QByteArray(32, 'b'));
    const QByteArray key = hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey());
    // Either key may win, since the test does not fix which item counts as the older; what matters
    // is that every later start picks the same one.
    EXPECT_TRUE(key == QByteArray(32, 'a').toHex() || key == QByteArray(32, 'b').toHex());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey()), key);
    // Loading only chooses between the items and removes none, unlike replaceKey.
    EXPECT_EQ(storedItems(options).size(), 2);
}

// Every item goes, also those that earlier races left: the oldest would otherwise win again.
TEST(KeychainKeyStore, ANewKeyReplacesEveryItemAndEveryLaterStartFindsIt)
{
    QTemporaryDir dir;
    const auto options = freshOptions(dir);
    storeDirectly(options, QByteArray(32, 'a'));
    storeDirectly(options, QByteArray(32, 'b'));
    const QByteArray fresh = hex(KeychainHistoryEncryptionKeyStore(options).replaceKey());
    EXPECT_EQ(fresh.size(), 64);
    EXPECT_NE(fresh, QByteArray(32, 'a').toHex());
    EXPECT_NE(fresh, QByteArray(32, 'b').toHex());
    EXPECT_EQ(hex(KeychainHistoryEncryptionKeyStore(options).loadOrCreateKey()), fresh);
    const auto items = storedItems(options);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].bytes.toHex(), fresh);

    // With no key at all there is simply a first one.
    QTemporaryDir other;
    // A new account has no items, so replaceKey has nothing to remove here.
    const auto empty = freshOptions(other);
    const QByteArray first = hex(KeychainHistoryEncryptionKeyStore(empty).replaceKey());
    EXPECT_EQ(hex(KeychainHistoryEncryptionKeyStore(empty).loadOrCreateKey()), first);
}

TEST(KeychainKeyStore, AKeyOfTheWrongLengthIsAnErrorAndStaysUntouched)
{
    QTemporaryDir dir;
    const auto options = freshOptions(dir);
    storeDirectly(options, QByteArray(16, 'x'));
    KeychainHistoryEncryptionKeyStore store(options);
    EXPECT_EQ(errorOf(store), Code::invalidKey);
    const auto items = storedItems(options);
    ASSERT_EQ(items.size(), 1);
    // The short value must still be there: replacing it would lose whatever was encrypted with it.
    EXPECT_EQ(items[0].bytes, QByteArray(16, 'x'));
}

namespace {

// A session bus of the test's own, without any service that D-Bus could start.
class PrivateBus
{
public:
    PrivateBus()
    {
        // The configuration names no service directories, so a call to a missing service fails
        // instead of starting one installed on the machine.
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                         .arg(m_dir.path())
                         .toUtf8());
        // Closing writes out the buffered text before the daemon reads the file.
        config.close();
        // Without forking the daemon stays this QProcess's own child, so the destructor can end
        // it; its address comes as the first line on standard output.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        // If the daemon does not come up, address stays empty, which the tests check before using
        // it.
        m_daemon.waitForReadyRead(10000);
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

// Owns the Secret Service's name and never answers a call.
class SilentService : public QDBusVirtualObject
{
public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        // The delayed reply keeps Qt from answering, and returning true keeps it from sending an
        // error for an unhandled call, so the caller is left waiting.
        message.setDelayedReply(true);
        return true;
    }
};

// Runs the probe against the given bus while this thread keeps serving its event loop.
QString probe(const QString &busAddress, int timeoutMs)
{
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    child.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    // Well below the 25 seconds a D-Bus call waits by default.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    // The arguments are the probe's call timeout and account, in that order.
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/keychain_key_probe"),
                {QString::number(timeoutMs), QUuid::createUuid().toString(QUuid::WithoutBraces)});
    loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        // This text does not begin with the expected error, so a probe that hangs fails the test.
        return QStringLiteral("still running");
    }
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

// The closing space ends the number, so a code of 1 would not match an answer with 12.
QString unavailable()
{
    return QStringLiteral("error %1 ").arg(int(Code::keyStoreUnavailable));
}

} // namespace

TEST(KeychainKeyStore, NoSecretServiceOnTheBusIsUnavailable)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    const QString answer = probe(bus.address, 2000);
    EXPECT_TRUE(answer.startsWith(unavailable())) << answer.toStdString();
    // No bus at all is the same answer.
    EXPECT_TRUE(probe(QStringLiteral("unix:path=/nonexistent/klarinto-bus"), 2000).startsWith(unavailable()));
}

TEST(KeychainKeyStore, AServiceThatNeverAnswersIsCutOffAsUnavailable)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    auto connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("silent-secrets"));
    ASSERT_TRUE(connection.isConnected());
    SilentService service;
    // SubPath sends calls for every path below the root to the same object. It is registered
    // before the name, so no caller finds the service without its handler.
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
    const QString answer = probe(bus.address, 300);
    EXPECT_TRUE(answer.startsWith(unavailable())) << answer.toStdString();
    // Unregistered before service, a local object, goes out of scope.
    connection.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("silent-secrets"));
}
