#pragma once

#include "platform/update_framework.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QQuickWindow;

namespace klarinto {

enum class KlarintoLegalDocument { privacy, openSource };

std::optional<KlarintoLegalDocument> legalDocumentFromRawValue(const QString &raw);
QString rawValue(KlarintoLegalDocument document);
QString legalDocumentTitle(KlarintoLegalDocument document);

// The document's text as shipped, unchanged; a single Dutch sentence when it is missing or not
// UTF-8. `folder` holds the text files (the resources unless a test gives another).
QString loadLegalDocumentText(KlarintoLegalDocument document,
                              const QString &folder = QStringLiteral(":/klarinto/legal"));

// The legal documents for QML, by raw value ("privacy", "openSource"); an unknown raw value has
// an empty title and text.
class KlarintoLegalDocuments : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString title(const QString &rawValue) const;
    Q_INVOKABLE QString text(const QString &rawValue) const;
};

class SheetPresenter;

// Opens a legal document's sheet over `host` (the settings window).
void presentLegalDocument(SheetPresenter &presenter, QQuickWindow *host, KlarintoLegalDocument document);

// Whether the build enables the update channel, from its build-time settings: a Boolean counts
// as itself, a text as true when it reads YES, TRUE or 1 after trimming (any letter case);
// numbers and anything else count as false, and so does a missing entry.
bool parseUpdateChannelFlag(const QVariantMap &buildSettings);

// The update component as the views see it. With the channel off (every build unless its
// settings say otherwise) no framework is created, nothing is contacted and it never offers a
// check. With it on, the framework is made on first use; found updates are only announced:
// "install" opens the release page once the user has confirmed it.
class KlarintoUpdater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool isUpdateChannelEnabled READ isUpdateChannelEnabled CONSTANT)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString installConfirmationText READ installConfirmationText NOTIFY availableUpdateChanged)
public:
    // Makes the framework; `startSchedule` lets it check by itself.
    using FrameworkFactory = std::function<std::unique_ptr<UpdateFramework>(bool startSchedule)>;

    KlarintoUpdater(bool shouldStartUpdater, bool isUpdateChannelEnabled, FrameworkFactory makeFramework = {},
                    QObject *parent = nullptr);
    ~KlarintoUpdater() override;

    bool isUpdateChannelEnabled() const { return m_channelEnabled; }
    bool canCheckForUpdates() const { return m_canCheck; }
    bool hasAvailableUpdate() const { return m_availableVersion.has_value(); }
    QString availableVersion() const { return m_availableVersion.value_or(QString()); }
    QUrl releasePage() const { return m_releasePage; }
    // What the view asks before it opens the release page.
    QString installConfirmationText() const;

    Q_INVOKABLE void checkForUpdates();
    // After the user confirmed: opens the found update's release page in the browser. Nothing is
    // downloaded or installed by the program itself.
    Q_INVOKABLE void openReleasePage();
    // What a completed check reports.
    void didFindUpdate(const QString &displayVersion, const QUrl &releasePage = {});
    void didNotFindUpdate();

    // The framework, once the channel has made it (tests).
    UpdateFramework *framework() const { return m_framework.get(); }

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void availableUpdateChanged();
    // The release page to open; the application opens it (tests listen instead).
    void releasePageRequested(const QUrl &page);

private:
    UpdateFramework *controller();
    void setCanCheck(bool value);
    void setAvailableVersion(std::optional<QString> version);

    bool m_shouldStart;
    bool m_channelEnabled;
    FrameworkFactory m_makeFramework;
    std::unique_ptr<UpdateFramework> m_framework;
    bool m_canCheck = false;
    std::optional<QString> m_availableVersion;
    QUrl m_releasePage;
};

// The update component this build was made with: its channel flag, feed address and public key
// are fixed at build time (all off and empty by default).
std::unique_ptr<KlarintoUpdater> makeBuiltInUpdater(bool shouldStartUpdater, Clock &clock);
QVariantMap builtInUpdateSettings();

} // namespace klarinto
