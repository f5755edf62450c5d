#include "ui/legal_and_updates.h"

#include <QFile>
#include <QStringDecoder>

namespace klarinto {

std::optional<KlarintoLegalDocument> legalDocumentFromRawValue(const QString &raw)
{
    if (raw == QLatin1String("privacy")) return KlarintoLegalDocument::privacy;
    if (raw == QLatin1String("openSource")) return KlarintoLegalDocument::openSource;
    return std::nullopt;
}

QString rawValue(KlarintoLegalDocument document)
{
    return document == KlarintoLegalDocument::privacy ? QStringLiteral("privacy") : QStringLiteral("openSource");
}

QString legalDocumentTitle(KlarintoLegalDocument document)
{
    return document == KlarintoLegalDocument::privacy ? QStringLiteral("Privacyverklaring")
                                                      : QStringLiteral("Open-sourcelicenties");
}

QString loadLegalDocumentText(KlarintoLegalDocument document, const QString &folder)
{
    const QString fallback = QStringLiteral("Dit document kon niet worden geladen.");
    const QString name = document == KlarintoLegalDocument::privacy ? QStringLiteral("PrivacyPolicy.nl.txt")
                                                                    : QStringLiteral("ThirdPartyNotices.txt");
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) return fallback;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) return fallback;
    return text;
}

bool parseUpdateChannelFlag(const QVariantMap &buildSettings)
{
    const auto entry = buildSettings.constFind(QStringLiteral("KlarintoUpdateChannelEnabled"));
    if (entry == buildSettings.cend()) return false;
    switch (entry->typeId()) {
    case QMetaType::Bool:
        return entry->toBool();
    case QMetaType::QString: {
        const QString value = entry->toString().trimmed().toUpper();
        return value == QLatin1String("YES") || value == QLatin1String("TRUE") || value == QLatin1String("1");
    }
    default:
        return false;
    }
}

KlarintoUpdater::KlarintoUpdater(bool shouldStartUpdater, bool isUpdateChannelEnabled, QObject *parent)
    : QObject(parent), m_shouldStart(shouldStartUpdater), m_channelEnabled(isUpdateChannelEnabled)
{}

void KlarintoUpdater::checkForUpdates()
{
    if (!m_channelEnabled || !m_canCheck) return;
}

void KlarintoUpdater::didFindUpdate(const QString &displayVersion)
{
    const QString trimmed = displayVersion.trimmed();
    if (!m_channelEnabled || trimmed.isEmpty()) {
        setAvailableVersion(std::nullopt);
        return;
    }
    setAvailableVersion(trimmed);
}

void KlarintoUpdater::didNotFindUpdate()
{
    setAvailableVersion(std::nullopt);
}

void KlarintoUpdater::setAvailableVersion(std::optional<QString> version)
{
    if (version == m_availableVersion) return;
    m_availableVersion = std::move(version);
    Q_EMIT availableUpdateChanged();
}

} // namespace klarinto
