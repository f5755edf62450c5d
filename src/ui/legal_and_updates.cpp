/*
 * Loads the privacy statement and the licence notices as plain text for QML, and turns the reports
 * of an update framework into properties that views can bind to. A document travels as its raw
 * value: presentLegalDocument hands it to the sheet, and KlarintoLegalDocuments turns such a value
 * back into the enum to find title and text. In the updater, the framework's signals lead to
 * didFindUpdate or didNotFindUpdate, which keep version and release page in step, and
 * openReleasePage only emits the stored page. The build-time flag decides whether a framework is
 * made at all.
 */
#include "ui/legal_and_updates.h"

#include "ui/sheet_presenter.h"
#include "writing/text_kit.h"

#include <QFile>
#include <QPointer>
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
    // The inverse of legalDocumentFromRawValue, so the strings must stay equal in both. Anything
    // but privacy takes the second branch here, in the title and in the file name, so a third
    // document needs each of these choices extended.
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
    // The decoder converts lazily, on the assignment to QString, so hasError means something only
    // after this line; with auto as the type nothing would be decoded yet.
    QString text = decoder(bytes);
    if (decoder.hasError()) return fallback;
    return text;
}

QString KlarintoLegalDocuments::title(const QString &raw) const
{
    const auto document = legalDocumentFromRawValue(raw);
    return document ? legalDocumentTitle(*document) : QString();
}

QString KlarintoLegalDocuments::text(const QString &raw) const
{
    const auto document = legalDocumentFromRawValue(raw);
    return document ? loadLegalDocumentText(*document) : QString();
}

void presentLegalDocument(SheetPresenter &presenter, QQuickWindow *host, KlarintoLegalDocument document)
{
    presenter.present(host, QUrl(QStringLiteral("qrc:/Klarinto/KlarintoLegalDocumentView.qml")),
                      {{QStringLiteral("document"), rawValue(document)}}, legalDocumentTitle(document));
}

bool parseUpdateChannelFlag(const QVariantMap &buildSettings)
{
    const auto entry = buildSettings.constFind(QStringLiteral("KlarintoUpdateChannelEnabled"));
    if (entry == buildSettings.cend()) return false;
    // The type decides before the value does: the text " Yes " becomes "yes" and enables the
    // channel, while the integer 1 lands in the default case and does not.
    switch (entry->typeId()) {
    case QMetaType::Bool:
        return entry->toBool();
    case QMetaType::QString: {
        const QString value = text::lowerRoot(text::trimmed(entry->toString()));
        return value == QLatin1String("yes") || value == QLatin1String("true") || value == QLatin1String("1");
    }
    default:
        return false;
    }
}

KlarintoUpdater::KlarintoUpdater(bool shouldStartUpdater, bool isUpdateChannelEnabled, FrameworkFactory makeFramework,
                                 QObject *parent)
    : QObject(parent), m_shouldStart(shouldStartUpdater), m_channelEnabled(isUpdateChannelEnabled),
      m_makeFramework(std::move(makeFramework))
{
    // Returning here leaves the factory uncalled and m_canCheck false, so checkForUpdates stops at
    // its first test.
    if (!m_channelEnabled) return;
    UpdateFramework *framework = controller();
    if (!framework) return;
    // Set directly instead of through setCanCheck, as nothing can be connected to this object's
    // signal while it is still being constructed.
    m_canCheck = framework->canCheckForUpdates();
    const QPointer<UpdateFramework> source(framework);
    connect(framework, &UpdateFramework::canCheckForUpdatesChanged, this, [this, source] {
        if (source) setCanCheck(source->canCheckForUpdates());
    });
    connect(framework, &UpdateFramework::updateFound, this,
            [this](const QString &version, const QUrl &page) { didFindUpdate(version, page); });
    connect(framework, &UpdateFramework::noUpdateFound, this, [this] { didNotFindUpdate(); });
}

KlarintoUpdater::~KlarintoUpdater() = default;

UpdateFramework *KlarintoUpdater::controller()
{
    // Made once, then reused. An empty factory or a null result leaves the pointer null, so
    // callers test what they get. With m_shouldStart false the framework still exists for checks
    // by hand, but is told not to start a schedule.
    if (!m_framework && m_makeFramework) m_framework = m_makeFramework(m_shouldStart && m_channelEnabled);
    return m_framework.get();
}

QString KlarintoUpdater::installConfirmationText() const
{
    if (!m_availableVersion) return {};
    return QStringLiteral("Klarinto %1 staat klaar. De downloadpagina opent in je browser; Klarinto installeert "
                          "zelf niets.")
        .arg(*m_availableVersion);
}

void KlarintoUpdater::checkForUpdates()
{
    if (!m_channelEnabled || !m_canCheck) return;
    if (UpdateFramework *framework = controller()) framework->checkForUpdates();
}

void KlarintoUpdater::openReleasePage()
{
    // An update reported without a page leaves an empty, invalid URL: the version is still
    // offered, but no page is requested.
    if (!m_channelEnabled || !m_availableVersion || !m_releasePage.isValid()) return;
    Q_EMIT releasePageRequested(m_releasePage);
}

void KlarintoUpdater::didFindUpdate(const QString &displayVersion, const QUrl &releasePage)
{
    const QString trimmed = text::trimmed(displayVersion);
    if (!m_channelEnabled || trimmed.isEmpty()) return didNotFindUpdate();
    const bool pageChanged = releasePage != m_releasePage;
    // Stored before the signal goes out, so that a listener reading releasePage gets the new one.
    // Version "1.4" reported twice with the same page signals once; with a different page the
    // second time it signals again.
    m_releasePage = releasePage;
    if (trimmed == m_availableVersion && !pageChanged) return;
    m_availableVersion = trimmed;
    Q_EMIT availableUpdateChanged();
}

void KlarintoUpdater::didNotFindUpdate()
{
    // The page goes first, because setAvailableVersion may emit and listeners should not find an
    // old page beside an absent version. Without a known version nothing is emitted.
    m_releasePage.clear();
    setAvailableVersion(std::nullopt);
}

void KlarintoUpdater::setCanCheck(bool value)
{
    if (value == m_canCheck) return;
    m_canCheck = value;
    Q_EMIT canCheckForUpdatesChanged();
}

void KlarintoUpdater::setAvailableVersion(std::optional<QString> version)
{
    if (version == m_availableVersion) return;
    m_availableVersion = std::move(version);
    Q_EMIT availableUpdateChanged();
}

QVariantMap builtInUpdateSettings()
{
    return {{QStringLiteral("KlarintoUpdateChannelEnabled"), QStringLiteral(KLARINTO_UPDATE_CHANNEL)}};
}

std::unique_ptr<KlarintoUpdater> makeBuiltInUpdater(bool shouldStartUpdater, Clock &clock)
{
    const bool enabled = parseUpdateChannelFlag(builtInUpdateSettings());
    // The updater keeps this lambda, which holds clock by reference, so clock has to outlive the
    // updater. With the channel on, the lambda already runs inside the KlarintoUpdater
    // constructor.
    return std::make_unique<KlarintoUpdater>(shouldStartUpdater, enabled, [&clock](bool startSchedule) {
        SignedFeedSettings settings;
        settings.feedUrl = QUrl(QStringLiteral(KLARINTO_UPDATE_FEED_URL));
        settings.publicKey = QByteArray::fromBase64(QByteArrayLiteral(KLARINTO_UPDATE_PUBLIC_KEY));
        settings.currentVersion = QStringLiteral(KLARINTO_VERSION);
        return makeSignedFeedUpdateFramework(std::move(settings), clock, startSchedule);
    });
}

} // namespace klarinto
