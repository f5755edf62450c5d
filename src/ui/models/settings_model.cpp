/*
 * Holds what a settings view shows and carries the user's choices back to the dictation
 * controller, the permission manager and the two stores. Changes in those sources come in as
 * signals and go out again as the model's own, after which the view rereads the getters.
 * Permission and writing style getters read their source at each call, while shortcut texts and
 * model state are copies that setters replace only when something differs. The scheme and model
 * actions need a controller from attach and do nothing before that. Asynchronous work runs in
 * small coroutines that hold a QPointer to the object they use.
 */
#include "ui/models/settings_model.h"

#include "dictation/dictation_controller.h"
#include "ui/models/readiness.h"
#include "ui/models/writing_style_options.h"
#include "writing/writing_style.h"

#include <QPointer>

namespace klarinto {

// Puts the build number in brackets after the version, with a dash for an empty version: "1.4" and
// "27" give "1.4 (27)", an empty version with "27" gives "— (27)".
QString settingsVersionText(const QString &shortVersion, const QString &build)
{
    const QString version = shortVersion.isEmpty() ? QStringLiteral("—") : shortVersion;
    // A build without a number of its own is named by its version alone.
    return build.isEmpty() ? version : version + QStringLiteral(" (") + build + QLatin1Char(')');
}

// Appends a page's path to the configured site and returns an empty URL when the site cannot be
// used. A site path of /nl/ with /privacy gives /nl/privacy. The path must bring its own leading
// slash, because the site's trailing ones are removed.
QUrl productPageUrl(const QString &site, const QString &path)
{
    // Strict parsing refuses stray spaces instead of repairing them, so those around the
    // configured text are trimmed first.
    QUrl url(site.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return {};
    // QUrl keeps the scheme in lower case, so an exact comparison is enough here.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return {};
    // A path of "/" alone becomes empty in the loop below; without that, the result would contain
    // a double slash.
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    url.setPath(base + path);
    // A null string removes the query together with its question mark, whereas an empty but
    // non-null one would leave the mark behind. The same goes for the fragment.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

SettingsModel::SettingsModel(PermissionManager &permissions, DictationHistoryStore &history, SettingsStore &settings,
                             QString website, QString version, QString build, QObject *parent)
    : QObject(parent), m_permissions(permissions), m_history(history), m_settings(settings),
      m_website(std::move(website)), m_versionText(settingsVersionText(version, build)),
      m_schemeSpot(settings, this, [this] { Q_EMIT changeProblemsChanged(); }),
      m_writingStyleSpot(settings, this, [this] { Q_EMIT changeProblemsChanged(); }),
      m_onboardingRestartSpot(settings, this, [this] { Q_EMIT changeProblemsChanged(); })
{
    connect(&m_permissions, &PermissionManager::microphoneStatusChanged, this, &SettingsModel::permissionsChanged);
    connect(&m_permissions, &PermissionManager::accessibilityTrustedChanged, this, &SettingsModel::permissionsChanged);
    connect(&m_permissions, &PermissionManager::listenEventTrustedChanged, this, &SettingsModel::permissionsChanged);
    // The listen grant also decides whether the shortcuts can only toggle, so this signal has a
    // second receiver that recomputes the shortcut texts; permissionsChanged alone would leave the
    // stored copy behind.
    connect(&m_permissions, &PermissionManager::listenEventTrustedChanged, this, &SettingsModel::followShortcutRoute);
    connect(&m_permissions, &PermissionManager::hasReadingChanged, this, &SettingsModel::permissionsChanged);
    connect(&m_permissions, &PermissionManager::syntheticKeysConsentChanged, this, &SettingsModel::permissionsChanged);
    connect(&m_history, &DictationHistoryStore::recordsChanged, this, &SettingsModel::historyChanged);
    connect(&m_history, &DictationHistoryStore::persistenceWarningChanged, this, &SettingsModel::historyChanged);
    // The store reports every key through one signal; just the writing style is passed on here,
    // whoever changed it.
    connect(&m_settings, &SettingsStore::changed, this, [this](const QString &key) {
        if (key == QLatin1String(kWritingStyleLevelKey)) Q_EMIT writingStyleChanged();
    });
    // Computes togglesOnly for the current session at once, so that the texts are right even
    // before attach or a first change of the grant.
    followShortcutRoute();
}

// Connects the controller and copies its present state. Call it once per controller: each call
// adds another set of connections. The label is captured by value and stays as given here.
void SettingsModel::attach(DictationController &controller, const QString &holdKeyLabel)
{
    m_controller = &controller;
    // One function serves all three signals and reads everything anew; the setters drop what has
    // not changed, so a progress report does not also announce new shortcut texts.
    const auto follow = [this, holdKeyLabel] {
        if (!m_controller) return;
        setShortcutTexts({m_controller->dictationShortcutScheme(), holdKeyLabel});
        setModelState(m_controller->whisperModelState(), m_controller->whisperDownloadProgress());
    };
    connect(&controller, &DictationController::dictationShortcutSchemeChanged, this, follow);
    connect(&controller, &DictationController::whisperModelStateChanged, this, follow);
    connect(&controller, &DictationController::whisperDownloadProgressChanged, this, follow);
    // canRequestPasteConsent depends on the dictation status, so a new status has to make the view
    // reread it along with the permissions.
    connect(&controller, &DictationController::statusChanged, this, &SettingsModel::permissionsChanged);
    // The signals report later changes only; this call brings in the state as it is now.
    follow();
}

void SettingsModel::selectScheme(int index)
{
    // The range check matters because schemeAt takes every index but 0 for the hold key; without
    // it, a picker's -1 for no selection would change the scheme.
    if (m_controller && index >= 0 && index < int(allDictationShortcutSchemes.size())) chooseScheme(schemeAt(index));
}

// Shared by the picker and the chord button, so that a failed write shows beside the control in
// both cases. Uses m_controller unchecked: callers test it first.
void SettingsModel::chooseScheme(DictationShortcutScheme scheme)
{
    const bool stored = m_controller->setDictationShortcutScheme(scheme, SettingsStore::Origin::userAtControl);
    m_schemeSpot.record(stored);
    // The picker shows the choice it was given until it reads the scheme that stayed.
    if (!stored) Q_EMIT shortcutsChanged();
}

// Same rule as ReadinessInputs::holdKeyNeedsChord(), applied to the model's copy of the scheme.
bool SettingsModel::offersChordScheme() const
{
    return m_permissions.desktopSession().wayland && m_shortcuts.scheme == DictationShortcutScheme::function;
}

QString SettingsModel::chordSchemeNotice()
{
    return QStringLiteral("Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse houdtoets.");
}

QString SettingsModel::chordSchemeButtonTitle()
{
    // The namespace is needed: without it the name would find this member function itself and
    // recurse without end.
    return klarinto::chordSchemeButtonTitle();
}

void SettingsModel::useChordScheme()
{
    if (m_controller) chooseScheme(DictationShortcutScheme::controlOption);
}

void SettingsModel::retryModelInstallation()
{
    if (m_controller) m_controller->ensureSpeechModelInstalled();
}

void SettingsModel::reinstallModel()
{
    // The controller ignores it while a dictation runs.
    if (m_controller) m_controller->resetLocalSpeechPipeline();
}

// Takes the scheme and the label from the caller but always computes togglesOnly itself from the
// session and the listen grant, so what the caller puts in that field has no effect.
void SettingsModel::setShortcutTexts(const ShortcutTexts &shortcuts)
{
    ShortcutTexts next = shortcuts;
    next.togglesOnly = ShortcutTexts::togglesOnlyIn(m_permissions.desktopSession(), m_permissions.listenEventTrusted());
    // Ends the call when all three fields are the same; a field added to the texts must be
    // compared here too, or its changes will go unannounced.
    if (next.scheme == m_shortcuts.scheme && next.holdKeyLabel == m_shortcuts.holdKeyLabel &&
        next.togglesOnly == m_shortcuts.togglesOnly)
        return;
    m_shortcuts = next;
    Q_EMIT shortcutsChanged();
}

void SettingsModel::followShortcutRoute()
{
    // Feeds the stored texts back in: scheme and label stay, and only togglesOnly can come out
    // different.
    setShortcutTexts(m_shortcuts);
}

void SettingsModel::setModelState(const WhisperModelState &state, std::optional<double> progress)
{
    if (state == m_modelState && progress == m_progress) return;
    m_modelState = state;
    m_progress = progress;
    Q_EMIT localAIChanged();
}

// Lists the titles in the order of allDictationShortcutSchemes, while schemeIndex and schemeAt fix
// controlOption at 0 and the other scheme at 1. The three agree only as long as that list has the
// same order.
QStringList SettingsModel::schemeOptions() const
{
    QStringList options;
    for (const DictationShortcutScheme scheme : allDictationShortcutSchemes)
        options.append(m_shortcuts.schemeTitle(scheme));
    return options;
}

int SettingsModel::schemeIndex() const
{
    return m_shortcuts.scheme == DictationShortcutScheme::controlOption ? 0 : 1;
}

DictationShortcutScheme SettingsModel::schemeAt(int index)
{
    return index == 0 ? DictationShortcutScheme::controlOption : DictationShortcutScheme::function;
}

QStringList SettingsModel::writingStyleOptions() const
{
    QStringList titles;
    for (const WritingStyleLevel style : kAllWritingStyleLevels) titles.append(writingStyleTitle(style));
    return titles;
}

int SettingsModel::writingStyleIndex() const
{
    const std::optional<WritingStyleLevel> style =
        writingStyleLevelFromRawValue(m_settings.stringValue(QString::fromLatin1(kWritingStyleLevelKey)));
    // A missing or unknown stored value selects nothing in the picker, rather than pointing at a
    // style that was not stored.
    if (!style) return -1;
    // The index is the style's position in the list: for the third style the distance is 2. The
    // setting itself holds the raw value, so reordering the list does not alter a stored choice.
    return int(std::find(kAllWritingStyleLevels.begin(), kAllWritingStyleLevels.end(), *style) -
               kAllWritingStyleLevels.begin());
}

QString SettingsModel::writingStyleDescription() const
{
    const std::optional<WritingStyleLevel> style =
        writingStyleLevelFromRawValue(m_settings.stringValue(QString::fromLatin1(kWritingStyleLevelKey)));
    // With no readable setting this describes polished, although writingStyleIndex then returns
    // -1. The namespace again keeps the call from reaching this member.
    return klarinto::writingStyleDescription(style.value_or(WritingStyleLevel::polished));
}

void SettingsModel::selectWritingStyle(int index)
{
    if (index < 0 || index >= int(kAllWritingStyleLevels.size())) return;
    // Stores the style and hands the result to the spot beside the control. writingStyleChanged is
    // not emitted here; it follows from the store's changed signal.
    m_writingStyleSpot.record(m_settings.setValue(QString::fromLatin1(kWritingStyleLevelKey),
                                                  rawValue(kAllWritingStyleLevels[size_t(index)]),
                                                  SettingsStore::Origin::userAtControl));
}

void SettingsModel::clearHistory()
{
    // The lambda captures nothing and takes the store as a parameter: parameters are copied into
    // the coroutine's frame, while captures would vanish with the lambda object at the end of this
    // statement. QCoro starts the task at once, so the returned object need not be kept.
    [](QPointer<DictationHistoryStore> history) -> QCoro::Task<void> {
        if (!history) co_return;
        // The store publishes the empty list itself when the write succeeds.
        const bool cleared = co_await history->saveHistory({}, true);
        Q_UNUSED(cleared);
    }(&m_history);
}

SettingsModel::LocalAIContent SettingsModel::localAIContent() const
{
    switch (m_modelState.kind) {
    case WhisperModelState::Case::ready:
        return LocalAIContent::ready;
    case WhisperModelState::Case::failed:
        return LocalAIContent::failed;
    // Not installed, downloading and preparing all show the setup card.
    default:
        return LocalAIContent::setupCard;
    }
}

LocalAIFeaturesSetupPresentation SettingsModel::localAIPresentation() const
{
    const std::optional<double> progress =
        m_modelState.kind == WhisperModelState::Case::notInstalled ? std::nullopt : m_progress;
    return localAISetupPresentation(m_modelState, progress).value_or(LocalAIFeaturesSetupPresentation{});
}

QString SettingsModel::localAIFailureMessage() const
{
    return m_modelState.kind == WhisperModelState::Case::failed ? m_modelState.message : QString();
}

QString SettingsModel::localAIIntroduction()
{
    return QStringLiteral("Voor spraakherkenning installeert Klarinto bij de eerste start %1. Downloaden en lokaal "
                          "voorbereiden kunnen samen enkele minuten duren. Daarna werkt dicteren lokaal en offline.")
        .arg(localModelDownloadSize);
}

QString SettingsModel::reinstallMessage()
{
    return QStringLiteral("Klarinto verwijdert het lokale spraakmodel, downloadt opnieuw %1 en bereidt alles daarna "
                          "lokaal voor. Dit kan enkele minuten duren; dicteren is tijdelijk niet beschikbaar.")
        .arg(localModelDownloadSize);
}

bool SettingsModel::microphoneGranted() const
{
    return m_permissions.microphoneStatus() == MicrophoneAuthorizationStatus::authorized;
}

QString SettingsModel::microphoneRowTitle() const
{
    return microphoneGranted() ? QStringLiteral("Microfoon toegestaan") : QStringLiteral("Microfoon vereist");
}

QString SettingsModel::accessibilityRowTitle() const
{
    return accessibilityGranted() ? QStringLiteral("Tekstinvoer toegestaan") : QStringLiteral("Tekstinvoer vereist");
}

// Same rule as ReadinessInputs::shortcutGranted(): true as well when the session requires no
// grant, which is why the row title has to look further than this answer.
bool SettingsModel::inputMonitoringGranted() const
{
    return m_permissions.listenEventTrusted() || !listenEventRequired(m_permissions.desktopSession());
}

QString SettingsModel::inputMonitoringRowTitle() const
{
    const DesktopSession &session = m_permissions.desktopSession();
    if (!session.wayland)
        return inputMonitoringGranted() ? QStringLiteral("X11-sessie actief")
                                        : QStringLiteral("X11-sessie vereist voor sneltoets");
    // Tested before inputMonitoringGranted(), which is true for this case too. After this line,
    // granted can only mean that no grant is required and the desktop's own bindings do the work.
    if (m_permissions.listenEventTrusted()) return QStringLiteral("Sneltoetsen vastgelegd");
    return inputMonitoringGranted() ? QStringLiteral("Sneltoetsen via je desktop")
                                    : QStringLiteral("Sneltoetsen vereist");
}

QString SettingsModel::inputMonitoringRepairTitle() const
{
    // An X11 session is chosen at login: the desktop's log-out prompt leads there. Under Wayland
    // the shortcut portal is asked again.
    return m_permissions.desktopSession().wayland ? QStringLiteral("Vraag aan")
                                                  : QStringLiteral("Meld af om X11 te kiezen");
}

QString SettingsModel::shortcutRouteDetail() const
{
    const ShortcutRoute route = shortcutRoute(m_permissions.desktopSession(), m_permissions.listenEventTrusted());
    return isDesktopBindingRoute(route) ? shortcutRouteSummary(route) : QString();
}

ManualHelp SettingsModel::listenEventHelp() const
{
    return listenEventManualHelp(shortcutRoute(m_permissions.desktopSession(), m_permissions.listenEventTrusted()));
}

PasteConsentPresentation SettingsModel::pasteConsent() const
{
    return pasteConsentPresentation(m_permissions.syntheticKeysConsent());
}

// Allows the request when the consent state offers an action and no dictation is listening or
// processing. Without a controller there is no status to consult, and the consent state alone
// decides.
bool SettingsModel::canRequestPasteConsent() const
{
    if (!pasteConsent().asksForAction) return false;
    if (!m_controller) return true;
    const DictationStatus status = m_controller->status();
    return status != DictationStatus::listening && status != DictationStatus::processing;
}

void SettingsModel::requestPasteConsent()
{
    // Checked again at the press, since a dictation may have started after the button was drawn.
    if (!canRequestPasteConsent()) return;
    [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
        if (permissions) co_await permissions->requestSyntheticKeysConsent();
    }(&m_permissions);
}

QString SettingsModel::guidedHint() const
{
    const std::optional<MissingPermission> missing = m_permissions.nextMissingPermission();
    return missing ? permissionStepHint(*missing, m_permissions.desktopSession()) : QString();
}

void SettingsModel::performGuidedAction()
{
    [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
        if (permissions) co_await permissions->performPrimaryAction();
    }(&m_permissions);
}

namespace {
// Writes the field and tells whether it differed, so that setting a flag to the value it already
// has emits nothing.
bool change(bool &field, bool value)
{
    if (field == value) return false;
    field = value;
    return true;
}
} // namespace

void SettingsModel::setConfirmsModelReinstall(bool shown)
{
    if (change(m_confirmsModelReinstall, shown)) Q_EMIT viewStateChanged();
}

void SettingsModel::setConfirmsHistoryClear(bool shown)
{
    if (change(m_confirmsHistoryClear, shown)) Q_EMIT viewStateChanged();
}

void SettingsModel::setConfirmsOnboardingRestart(bool shown)
{
    if (change(m_confirmsOnboardingRestart, shown)) Q_EMIT viewStateChanged();
}

void SettingsModel::setShowsPersonalDictionary(bool shown)
{
    if (change(m_showsPersonalDictionary, shown)) Q_EMIT viewStateChanged();
}

void SettingsModel::setLegalDocument(const QString &raw)
{
    // The two documents the legal sheet knows.
    const bool known = raw == QLatin1String("privacy") || raw == QLatin1String("openSource");
    const QString value = known ? raw : QString();
    if (value == m_legalDocument) return;
    m_legalDocument = value;
    Q_EMIT viewStateChanged();
}

// Lowers the confirmation flag before it starts the work, so the dialog is gone by the time the
// model state begins to change. The other two confirmations keep this order.
void SettingsModel::confirmModelReinstall()
{
    setConfirmsModelReinstall(false);
    reinstallModel();
}

void SettingsModel::confirmHistoryClear()
{
    setConfirmsHistoryClear(false);
    clearHistory();
}

void SettingsModel::confirmOnboardingRestart()
{
    setConfirmsOnboardingRestart(false);
    // The callback's result is taken as whether the change was stored. Without a callback the spot
    // keeps its last state.
    if (m_restartOnboarding) m_onboardingRestartSpot.record(m_restartOnboarding());
}

void SettingsModel::repairMicrophone()
{
    [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
        if (permissions) co_await permissions->performMicrophoneAction();
    }(&m_permissions);
}

void SettingsModel::repairAccessibility()
{
    [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
        if (permissions) co_await permissions->requestAccessibilityAccess();
    }(&m_permissions);
}

void SettingsModel::repairInputMonitoring()
{
    [](QPointer<PermissionManager> permissions) -> QCoro::Task<void> {
        if (!permissions) co_return;
        co_await permissions->requestListenEventAccess();
        // The manager may have been destroyed while the coroutine was suspended, so the pointer is
        // tested again before the settings are opened.
        if (permissions) permissions->openListenEventSettings();
    }(&m_permissions);
}

} // namespace klarinto
