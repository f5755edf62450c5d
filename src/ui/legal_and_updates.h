#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace klarinto {

enum class KlarintoLegalDocument { privacy, openSource };

std::optional<KlarintoLegalDocument> legalDocumentFromRawValue(const QString &raw);
QString rawValue(KlarintoLegalDocument document);
QString legalDocumentTitle(KlarintoLegalDocument document);

// The document's text as shipped, unchanged; a single Dutch sentence when it is missing or not
// UTF-8. `folder` holds the text files (the resources unless a test gives another).
QString loadLegalDocumentText(KlarintoLegalDocument document,
                              const QString &folder = QStringLiteral(":/klarinto/legal"));

// Whether the build enables the update channel, from its build-time settings: a Boolean counts
// as itself, a text as true when it reads YES, TRUE or 1 after trimming (any letter case);
// numbers and anything else count as false, and so does a missing entry.
bool parseUpdateChannelFlag(const QVariantMap &buildSettings);

// The update component as the views see it. With the channel off (every build unless its
// settings say otherwise) nothing is created or contacted and it never offers a check.
class KlarintoUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY availableUpdateChanged)
public:
    KlarintoUpdater(bool shouldStartUpdater, bool isUpdateChannelEnabled, QObject *parent = nullptr);

    bool isUpdateChannelEnabled() const { return m_channelEnabled; }
    bool canCheckForUpdates() const { return m_canCheck; }
    bool hasAvailableUpdate() const { return m_availableVersion.has_value(); }
    QString availableVersion() const { return m_availableVersion.value_or(QString()); }

    Q_INVOKABLE void checkForUpdates();
    // What a completed check reports.
    void didFindUpdate(const QString &displayVersion);
    void didNotFindUpdate();

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void availableUpdateChanged();

private:
    void setAvailableVersion(std::optional<QString> version);

    bool m_shouldStart;
    bool m_channelEnabled;
    bool m_canCheck = false;
    std::optional<QString> m_availableVersion;
};

} // namespace klarinto
