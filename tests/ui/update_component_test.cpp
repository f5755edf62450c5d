// The update component: off by default, and with the channel on a signed feed over HTTPS from a
// server on 127.0.0.1, under a key pair and a certificate made for the test.
#include "ui/legal_and_updates.h"

#include "foundation/clock.h"
#include "loopback_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslKey>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

using namespace klarinto;
using namespace klarinto::test;

namespace {

// BIO_get_mem_data returns a pointer into the BIO's own buffer. The QByteArray copies those bytes,
// so the result stays valid after the BIO is freed.
QByteArray readBio(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// An Ed25519 key pair made for one test: the feed's signer.
struct SigningKey {
    // The struct owns this key and frees it in the destructor. Pass it by reference: a copy would
    // free the same key twice.
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ~SigningKey() { EVP_PKEY_free(key); }

    QByteArray publicKey() const
    {
        // A raw Ed25519 public key is 32 bytes. The size goes in as the room in the buffer and
        // comes back as the number of bytes written.
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &size);
        return QByteArray(reinterpret_cast<const char *>(raw), qsizetype(size));
    }
    // Returns the bare 64-byte signature over the message as given; the envelope carries it beside
    // the feed.
    QByteArray sign(const QByteArray &message) const
    {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        unsigned char signature[64];
        size_t size = sizeof signature;
        // The digest stays null because Ed25519 does its own hashing, and OpenSSL refuses one
        // given here. For the same reason the message is signed in one call instead of in pieces.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()));
        EVP_MD_CTX_free(context);
        return QByteArray(reinterpret_cast<const char *>(signature), qsizetype(size));
    }
};

// A self-signed certificate for 127.0.0.1 and its key, for the HTTPS server.
QSslConfiguration serverTls()
{
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509 *certificate = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
    // such as the alternative name below.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from an hour ago until an hour from now, so the present moment lies well inside the
    // period.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME *name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // The server is reached by its bare address, so the alternative name is an IP entry and not a
    // DNS name.
    X509_EXTENSION *alternativeName = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(certificate, alternativeName, -1);
    X509_EXTENSION_free(alternativeName);
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the certificate invalid.
    X509_sign(certificate, key, EVP_sha256());

    BIO *certificateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certificateBio, certificate);
    BIO *keyBio = BIO_new(BIO_s_mem());
    // Without a cipher the key is written unencrypted, so QSslKey can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(readBio(certificateBio)));
    // The algorithm named here must match the generated key, or QSslKey ends up null.
    tls.setPrivateKey(QSslKey(readBio(keyBio), QSsl::Ec));
    BIO_free(certificateBio);
    BIO_free(keyBio);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return tls;
}

// Equal arguments give equal bytes, because QJsonObject keeps its keys sorted. That lets a test
// call this once for the envelope and once more for the signature.
QByteArray feedBytes(const QString &version, const QString &page = QStringLiteral("https://klarinto.app/download"))
{
    return QJsonDocument(QJsonObject{{QStringLiteral("product"), QStringLiteral("Klarinto")},
                                     {QStringLiteral("version"), version},
                                     {QStringLiteral("releasePage"), page}})
        .toJson(QJsonDocument::Compact);
}

// The signature belongs to the raw feed bytes, not to their Base64 text. Base64 carries those
// bytes unchanged through the outer JSON, whose own layout therefore does not matter to the
// signature.
QByteArray envelope(const QByteArray &feed, const QByteArray &signature)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("feed"), QString::fromLatin1(feed.toBase64())},
                                     {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}})
        .toJson();
}

} // namespace

// Each row is read with the first signer's public key and current version 0.9. Parts of a version
// compare as numbers: 0.10.0 is newer because 10 is more than 9, though as text it would sort
// lower. 0.9.0 equals 0.9, so a missing part counts as zero.
TEST(UpdateFeed, OnlyASignedNewerVersionWithAnHttpsPageIsOffered)
{
    SigningKey signer, stranger;
    using K = UpdateFeedVerdict::Kind;
    struct Row {
        const char *name;
        QByteArray body;
        K kind;
    };
    const QByteArray newer = feedBytes(QStringLiteral("0.10.0"));
    QByteArray tampered = newer;
    // 9.10.0 is itself a well-formed, newer version, so only the signature that no longer fits can
    // make this row invalid.
    tampered.replace("0.10.0", "9.10.0");
    const Row rows[] = {
        {"newer", envelope(newer, signer.sign(newer)), K::newer},
        {"same version", envelope(feedBytes("0.9.0"), signer.sign(feedBytes("0.9.0"))), K::notNewer},
        {"downgrade", envelope(feedBytes("0.8.9"), signer.sign(feedBytes("0.8.9"))), K::notNewer},
        {"signed by another key", envelope(newer, stranger.sign(newer)), K::invalid},
        {"changed after signing", envelope(tampered, signer.sign(newer)), K::invalid},
        {"http release page",
         envelope(feedBytes("1.0", "http://x.example/"), signer.sign(feedBytes("1.0", "http://x.example/"))),
         K::invalid},
        {"version with letters", envelope(feedBytes("1.0-beta"), signer.sign(feedBytes("1.0-beta"))), K::invalid},
        {"not json", "<html>", K::invalid},
    };
    for (const Row &row : rows) {
        const UpdateFeedVerdict verdict = readSignedUpdateFeed(row.body, signer.publicKey(), QStringLiteral("0.9"));
        EXPECT_EQ(verdict.kind, row.kind) << row.name << " " << verdict.reason.toStdString();
    }
    // The second part decides, 10 against 9, so the 2 at the end of the current version has no
    // influence.
    const UpdateFeedVerdict found =
        readSignedUpdateFeed(envelope(newer, signer.sign(newer)), signer.publicKey(), QStringLiteral("0.9.2"));
    EXPECT_EQ(found.version, QStringLiteral("0.10.0"));
    EXPECT_EQ(found.releasePage, QUrl(QStringLiteral("https://klarinto.app/download")));
}

// Covers the built-in updater and one that is handed a factory. With the channel off, neither a
// check nor a reported find may have an effect.
TEST(UpdateComponent, OffByDefaultNothingIsCreatedOrContacted)
{
    VirtualClock clock;
    const std::unique_ptr<KlarintoUpdater> builtIn = makeBuiltInUpdater(true, clock);
    EXPECT_FALSE(builtIn->isUpdateChannelEnabled());
    EXPECT_FALSE(builtIn->framework());
    EXPECT_FALSE(builtIn->canCheckForUpdates());
    builtIn->checkForUpdates();
    EXPECT_FALSE(builtIn->framework());

    int made = 0;
    // The second argument switches the channel off. The factory counts its calls, so a framework
    // made at any point of this test would show up in the total.
    KlarintoUpdater off(true, false, [&made](bool) {
        ++made;
        return std::unique_ptr<UpdateFramework>();
    });
    off.checkForUpdates();
    // A find reported from outside is ignored as well while the channel is off.
    off.didFindUpdate(QStringLiteral("2.1"), QUrl(QStringLiteral("https://klarinto.app/")));
    EXPECT_FALSE(off.hasAvailableUpdate());
    EXPECT_EQ(made, 0);
}

// Runs three checks against one HTTPS server whose answer changes in between: a good feed, one
// signed with a strange key and an older version. The final part repeats a check with a plain HTTP
// address.
TEST(UpdateComponent, ChecksTheSignedFeedOverHttpsAndOpensThePageOnlyOnRequest)
{
    SigningKey signer, stranger;
    QByteArray served;
    const QSslConfiguration tls = serverTls();
    // The handler refers to the variable, so each request gets whatever was last assigned to it.
    LoopbackHttpServer server([&served](const HttpRequest &) { return HttpResponse::json(served); }, tls);
    VirtualClock clock;
    SignedFeedSettings settings;
    settings.feedUrl = server.url(QStringLiteral("/feed.json"));
    settings.publicKey = signer.publicKey();
    settings.currentVersion = QStringLiteral("0.1.0");
    // The certificate is self-signed and therefore in no system store; it has to be trusted
    // explicitly for the connection to succeed.
    settings.extraTrustedCertificates = {tls.localCertificate()};
    // Starts as true so that the check below also fails if the factory is not called during
    // construction.
    bool scheduled = true;
    KlarintoUpdater updater(false, true, [&](bool startSchedule) {
        scheduled = startSchedule;
        return makeSignedFeedUpdateFramework(settings, clock, startSchedule);
    });
    EXPECT_FALSE(scheduled) << "the framework's own schedule starts only when asked";
    ASSERT_TRUE(updater.canCheckForUpdates());
    QSignalSpy pages(&updater, &KlarintoUpdater::releasePageRequested);

    // Starts one check and waits until the next one is allowed. The spy is connected before the
    // start so that a quick finish is not missed. The signal may also announce the start of the
    // check, so the loop looks at the state again after each one; ten seconds without a signal end
    // it.
    const auto check = [&updater] {
        QSignalSpy done(updater.framework(), &UpdateFramework::canCheckForUpdatesChanged);
        updater.checkForUpdates();
        EXPECT_FALSE(updater.canCheckForUpdates()) << "one check at a time";
        while (!updater.canCheckForUpdates() && done.wait(10'000)) {
        }
    };

    const QByteArray newer = feedBytes(QStringLiteral("0.2.0"), QStringLiteral("https://klarinto.app/releases/0.2.0"));
    served = envelope(newer, signer.sign(newer));
    check();
    ASSERT_EQ(updater.availableVersion(), QStringLiteral("0.2.0"));
    EXPECT_EQ(pages.count(), 0) << "nothing is opened, let alone installed, by itself";
    // Opening only emits a signal with the page from the signed feed; the test reads the address
    // from the spy.
    updater.openReleasePage();
    ASSERT_EQ(pages.count(), 1);
    EXPECT_EQ(pages.first().first().toUrl(), QUrl(QStringLiteral("https://klarinto.app/releases/0.2.0")));

    // 0.2.0 was on offer until now, so this also proves that a failed check withdraws the earlier
    // find.
    served = envelope(newer, stranger.sign(newer));
    check();
    EXPECT_FALSE(updater.hasAvailableUpdate()) << "a bad signature offers nothing";

    // 0.0.9 is below the current 0.1.0: the second part decides, 0 against 1, whatever the 9 says.
    const QByteArray older = feedBytes(QStringLiteral("0.0.9"));
    served = envelope(older, signer.sign(older));
    check();
    EXPECT_FALSE(updater.hasAvailableUpdate()) << "no downgrade";
    // Three checks made three requests; opening the release page did not contact this server.
    EXPECT_EQ(server.requests().size(), 3);

    // A feed address that is not HTTPS is never contacted.
    settings.feedUrl.setScheme(QStringLiteral("http"));
    // The factory reads the settings by reference and so sees the changed scheme.
    KlarintoUpdater plain(false, true,
                          [&](bool start) { return makeSignedFeedUpdateFramework(settings, clock, start); });
    plain.checkForUpdates();
    EXPECT_FALSE(plain.hasAvailableUpdate());
    EXPECT_EQ(server.requests().size(), 3);
}
