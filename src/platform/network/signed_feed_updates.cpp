/*
 * Checks for a new release by fetching a small JSON envelope over HTTPS and using its content only
 * once an Ed25519 signature over the decoded feed bytes holds. A check, started by a caller or by
 * the timed loop, sends one request; its finished signal leads to finish(), which passes the body
 * to readSignedUpdateFeed() and turns the verdict into updateFound or noUpdateFound. The pending
 * reply, m_reply, is the shared state: while it is set, further checks are ignored. Version
 * parsing and comparison are plain functions that touch no network.
 */
#include "foundation/cancel_token.h"
#include "platform/update_framework.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <openssl/evp.h>

namespace klarinto {

namespace {
// A feed is a few hundred bytes; anything far larger is not ours.
constexpr qint64 maximumFeedSize = 64 * 1024;
// Qt aborts a transfer when no bytes move for this long, so a slow but steady download is not cut
// off.
constexpr int transferTimeoutMs = 30'000;
const QString productName = QStringLiteral("Klarinto");
} // namespace

bool verifyEd25519Signature(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // Ed25519 fixes both lengths, so anything else is refused before OpenSSL sees it.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                                size_t(publicKey.size()));
    if (!key) return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    bool valid = false;
    // The digest argument is null because Ed25519 does its own hashing, and the whole message goes
    // in with one call. Only a return of 1 means a match; 0 and negative values are failures, so
    // the comparison keeps an error code from counting as true.
    if (context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1)
        valid = EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.constData()),
                                 size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.constData()),
                                 size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return valid;
}

// Turns "1.10.2" into {1, 10, 2}. An empty part, as in "1..2" or "1.", a sign, a space or a suffix
// such as "-beta" rejects the whole string.
std::optional<QList<int>> parseDottedVersion(const QString &version)
{
    if (version.isEmpty() || version.size() > 64) return std::nullopt;
    QList<int> parts;
    for (const QString &part : version.split(QLatin1Char('.'))) {
        // Nine digits reach at most 999999999, which fits a 32-bit int, so toInt() below cannot
        // overflow.
        if (part.isEmpty() || part.size() > 9) return std::nullopt;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        parts.append(part.toInt());
    }
    return parts;
}

int compareDottedVersions(const QList<int> &a, const QList<int> &b)
{
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int x = a.value(i, 0);
        const int y = b.value(i, 0);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

UpdateFeedVerdict readSignedUpdateFeed(const QByteArray &body, const QByteArray &publicKey,
                                       const QString &currentVersion)
{
    const auto invalid = [](const char *reason) {
        return UpdateFeedVerdict{UpdateFeedVerdict::Kind::invalid, {}, {}, QString::fromLatin1(reason)};
    };
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    const auto base64 = [](const QJsonValue &value) {
        return QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto feed = base64(envelope.value(QStringLiteral("feed")));
    const auto signature = base64(envelope.value(QStringLiteral("signature")));
    // A body that is not JSON becomes an empty object, whose missing fields decode to empty bytes
    // without an error; the isEmpty() test catches that case.
    if (!feed || !signature || feed.decoded.isEmpty()) return invalid("feed_malformed");
    // Nothing of the feed is read before its signature holds.
    if (!verifyEd25519Signature(feed.decoded, signature.decoded, publicKey)) return invalid("signature_invalid");

    const QJsonObject content = QJsonDocument::fromJson(feed.decoded).object();
    // The signature only proves which key signed, so a feed signed with the same key for another
    // product is stopped here.
    if (content.value(QStringLiteral("product")).toString() != productName) return invalid("other_product");
    const QString version = content.value(QStringLiteral("version")).toString();
    const auto offered = parseDottedVersion(version);
    const auto current = parseDottedVersion(currentVersion);
    if (!offered || !current) return invalid("version_malformed");
    const QUrl page(content.value(QStringLiteral("releasePage")).toString(), QUrl::StrictMode);
    if (!page.isValid() || page.scheme() != QLatin1String("https") || page.host().isEmpty())
        return invalid("release_page_not_https");
    // An older or equal version is never offered: no downgrade.
    if (compareDottedVersions(*offered, *current) <= 0) return {UpdateFeedVerdict::Kind::notNewer, version, page, {}};
    return {UpdateFeedVerdict::Kind::newer, version, page, {}};
}

namespace {

class SignedFeedUpdateFramework final : public UpdateFramework
{
public:
    SignedFeedUpdateFramework(SignedFeedSettings settings, Clock &clock, bool startSchedule)
        : m_settings(std::move(settings)), m_clock(clock)
    {
        if (startSchedule) startScheduledChecks();
    }
    ~SignedFeedUpdateFramework() override
    {
        m_schedule.cancel();
        if (m_reply) m_reply->abort();
    }

    bool canCheckForUpdates() const override { return !m_reply; }

    void checkForUpdates() override
    {
        if (m_reply) return;
        if (m_settings.feedUrl.scheme() != QLatin1String("https")) {
            Q_EMIT noUpdateFound(QStringLiteral("feed_not_https"));
            return;
        }
        QNetworkRequest request(m_settings.feedUrl);
        request.setTransferTimeout(transferTimeoutMs);
        // Redirects stay on HTTPS.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!m_settings.extraTrustedCertificates.isEmpty())
            tls.setCaCertificates(tls.caCertificates() + m_settings.extraTrustedCertificates);
        request.setSslConfiguration(tls);
        // Set before the signal, so a listener that asks canCheckForUpdates() already gets false.
        m_reply = m_network.get(request);
        Q_EMIT canCheckForUpdatesChanged();
        connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            // Stops as soon as the received or announced size passes the limit. Aborting ends the
            // reply with an error, so finish() reports this case as feed_unreachable.
            if ((received > maximumFeedSize || total > maximumFeedSize) && m_reply) m_reply->abort();
        });
        connect(m_reply, &QNetworkReply::finished, this, [this, reply = m_reply] { finish(reply); });
    }

private:
    void finish(QNetworkReply *reply)
    {
        // This runs inside a signal of the reply, so its deletion has to wait for the event loop.
        reply->deleteLater();
        if (reply != m_reply) return;
        // Cleared before the signals below, so a listener may start the next check from them; the
        // rest works on the local pointer.
        m_reply = nullptr;
        Q_EMIT canCheckForUpdatesChanged();
        if (reply->error() != QNetworkReply::NoError) {
            Q_EMIT noUpdateFound(QStringLiteral("feed_unreachable"));
            return;
        }
        // Asks for one byte over the limit: a body of exactly 65536 bytes passes, while a longer
        // one shows itself as 65537.
        const QByteArray body = reply->read(maximumFeedSize + 1);
        if (body.size() > maximumFeedSize) {
            Q_EMIT noUpdateFound(QStringLiteral("feed_too_large"));
            return;
        }
        const UpdateFeedVerdict verdict = readSignedUpdateFeed(body, m_settings.publicKey, m_settings.currentVersion);
        if (verdict.kind == UpdateFeedVerdict::Kind::newer)
            Q_EMIT updateFound(verdict.version, verdict.releasePage);
        else
            Q_EMIT noUpdateFound(verdict.kind == UpdateFeedVerdict::Kind::invalid ? verdict.reason
                                                                                  : QStringLiteral("not_newer"));
    }

    void startScheduledChecks()
    {
        const QPointer<SignedFeedUpdateFramework> self(this);
        m_schedule.start([self, this](CancelToken token) -> QCoro::Task<void> {
            Duration wait = m_settings.firstCheckDelay;
            for (;;) {
                const bool slept = co_await m_clock.sleep(wait, token);
                // The object may be gone when the sleep ends, so self is tested before a member is
                // used again.
                if (!slept || !self || token.isCancelled()) co_return;
                checkForUpdates();
                // The first wait uses its own delay, later ones the regular interval, counted from
                // the start of a check and not from its answer.
                wait = m_settings.checkInterval;
            }
        });
    }

    SignedFeedSettings m_settings;
    // Not owned: the clock has to outlive this object.
    Clock &m_clock;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    TaskSlot m_schedule;
};

} // namespace

std::unique_ptr<UpdateFramework> makeSignedFeedUpdateFramework(SignedFeedSettings settings, Clock &clock,
                                                               bool startSchedule)
{
    return std::make_unique<SignedFeedUpdateFramework>(std::move(settings), clock, startSchedule);
}

} // namespace klarinto
