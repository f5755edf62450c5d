#pragma once

// The software-update framework behind the update component: it reads a signed feed over HTTPS
// and reports whether a newer version exists. It installs nothing; the user opens the release
// page when they want the update.

#include "foundation/clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace klarinto {

class UpdateFramework : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // False while a check runs.
    virtual bool canCheckForUpdates() const = 0;
    // A check the user asked for; does nothing while one runs.
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    // A verified feed names a newer version than this build.
    void updateFound(const QString &displayVersion, const QUrl &releasePage);
    // Nothing newer, or the feed could not be fetched or verified; `reason` is for the log only.
    void noUpdateFound(const QString &reason);
};

// Where the feed lives and whom it must be signed by. The program uses the values fixed when it
// was built (builtInUpdateFeedSettings); tests hand their own key and server here.
struct SignedFeedSettings {
    QUrl feedUrl;           // https only
    QByteArray publicKey;   // raw Ed25519 public key, 32 bytes
    QString currentVersion; // this build's version, dotted numbers
    Duration firstCheckDelay = std::chrono::minutes(1);
    Duration checkInterval = std::chrono::hours(24);
    // Certificates trusted beside the system's (a test server's own certificate).
    QList<QSslCertificate> extraTrustedCertificates;
};

// The feed is JSON {"feed": base64 bytes, "signature": base64 Ed25519 signature of those bytes};
// the signed bytes are JSON {"product": "Klarinto", "version": "1.2.0", "releasePage": "https://…"}.
struct UpdateFeedVerdict {
    enum class Kind { newer, notNewer, invalid };
    Kind kind = Kind::invalid;
    QString version;
    QUrl releasePage;
    QString reason; // why it is invalid, for the log
};
UpdateFeedVerdict readSignedUpdateFeed(const QByteArray &body, const QByteArray &publicKey,
                                       const QString &currentVersion);
bool verifyEd25519Signature(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);
// Dotted decimal versions ("1.10.2"); absent for anything else. Missing parts count as 0.
std::optional<QList<int>> parseDottedVersion(const QString &version);
int compareDottedVersions(const QList<int> &a, const QList<int> &b);

// `startSchedule`: also check by itself, first after firstCheckDelay, then every checkInterval.
std::unique_ptr<UpdateFramework> makeSignedFeedUpdateFramework(SignedFeedSettings settings, Clock &clock,
                                                               bool startSchedule);

} // namespace klarinto
