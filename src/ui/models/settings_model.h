#pragma once

#include "dictation/permission_manager.h"
#include "history/dictation_history_store.h"
#include "platform/settings_store.h"
#include "ui/models/local_ai_setup.h"
#include "ui/models/manual_help.h"
#include "ui/models/readiness.h"
#include "ui/models/settings_change_spot.h"
#include "ui/models/shortcut_texts.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace klarinto {

class DictationController;

// What this build was configured with (CMake: KLARINTO_WEBSITE_URL, the project version,
// KLARINTO_BUILD_NUMBER); each empty when not set.
QString configuredProductWebsite();
QString configuredVersion();
QString configuredBuildNumber();

// "1.2 (45)": the version and the build; the version alone without a build, "—" without either.
QString settingsVersionText(const QString &shortVersion, const QString &build);
// The product's page at `path` on `site`; empty unless the site is an http(s) address with a host,
// so a link is never made to an empty host.
QUrl productPageUrl(const QString &site, const QString &path);

// The settings window's sections, apart from the dictionary panel (PersonalDictionaryListModel).
class SettingsModel final : public QObject
{
    Q_OBJECT
    // Dicteren
    Q_PROPERTY(QStringList schemeOptions READ schemeOptions NOTIFY shortcutsChanged)
    Q_PROPERTY(int schemeIndex READ schemeIndex NOTIFY shortcutsChanged)
    Q_PROPERTY(klarinto::dictation_shortcut_scheme::DictationShortcutScheme scheme READ scheme NOTIFY shortcutsChanged)
    Q_PROPERTY(QString holdKeyLabel READ holdKeyLabel NOTIFY shortcutsChanged)
    Q_PROPERTY(QString schemeDescription READ schemeDescription NOTIFY shortcutsChanged)
    Q_PROPERTY(QStringList dictationKeys READ dictationKeys NOTIFY shortcutsChanged)
    Q_PROPERTY(QStringList handsFreeKeys READ handsFreeKeys NOTIFY shortcutsChanged)
    Q_PROPERTY(QString handsFreeSpokenLabel READ handsFreeSpokenLabel NOTIFY shortcutsChanged)
    // Under GNOME's Wayland without the shortcut portal only the custom shortcut that toggles
    // hands-free dictation works: no held shortcut is shown.
    Q_PROPERTY(bool togglesOnly READ togglesOnly NOTIFY shortcutsChanged)
    Q_PROPERTY(QStringList correctionKeys READ correctionKeys CONSTANT)
    // Under Wayland the lone hold key has no route: the picker says so and offers the chord.
    Q_PROPERTY(bool offersChordScheme READ offersChordScheme NOTIFY shortcutsChanged)
    Q_PROPERTY(QString chordSchemeNotice READ chordSchemeNotice CONSTANT)
    Q_PROPERTY(QString chordSchemeButtonTitle READ chordSchemeButtonTitle CONSTANT)
    // Beside a control whose last change could not be stored: why; empty otherwise.
    Q_PROPERTY(QString schemeProblem READ schemeProblem NOTIFY changeProblemsChanged)
    // Tekst
    Q_PROPERTY(QStringList writingStyleOptions READ writingStyleOptions CONSTANT)
    Q_PROPERTY(int writingStyleIndex READ writingStyleIndex NOTIFY writingStyleChanged)
    Q_PROPERTY(QString writingStyleDescription READ writingStyleDescription NOTIFY writingStyleChanged)
    Q_PROPERTY(QString writingStyleProblem READ writingStyleProblem NOTIFY changeProblemsChanged)
    // Lokale geschiedenis
    Q_PROPERTY(QString recordCountText READ recordCountText NOTIFY historyChanged)
    Q_PROPERTY(QString historyWarning READ historyWarning NOTIFY historyChanged)
    // Lokale AI-functies
    Q_PROPERTY(LocalAIContent localAIContent READ localAIContent NOTIFY localAIChanged)
    Q_PROPERTY(
        klarinto::LocalAIFeaturesSetupPresentation localAIPresentation READ localAIPresentation NOTIFY localAIChanged)
    Q_PROPERTY(QString localAIFailureMessage READ localAIFailureMessage NOTIFY localAIChanged)
    Q_PROPERTY(bool localAIReady READ localAIReady NOTIFY localAIChanged)
    Q_PROPERTY(bool localAIFailed READ localAIFailed NOTIFY localAIChanged)
    Q_PROPERTY(QString localAIIntroduction READ localAIIntroduction CONSTANT)
    Q_PROPERTY(QString reinstallMessage READ reinstallMessage CONSTANT)
    // Privacy en toegang
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool inputMonitoringGranted READ inputMonitoringGranted NOTIFY permissionsChanged)
    Q_PROPERTY(QString microphoneRowTitle READ microphoneRowTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString accessibilityRowTitle READ accessibilityRowTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString inputMonitoringRowTitle READ inputMonitoringRowTitle NOTIFY permissionsChanged)
    Q_PROPERTY(bool hasPermissionReading READ hasPermissionReading NOTIFY permissionsChanged)
    Q_PROPERTY(bool showsGuidedBlock READ showsGuidedBlock NOTIFY permissionsChanged)
    Q_PROPERTY(QString guidedHint READ guidedHint NOTIFY permissionsChanged)
    Q_PROPERTY(QString guidedButtonTitle READ guidedButtonTitle NOTIFY permissionsChanged)
    Q_PROPERTY(klarinto::ManualHelp accessibilityHelp READ accessibilityHelp CONSTANT)
    Q_PROPERTY(QString inputMonitoringRepairTitle READ inputMonitoringRepairTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString shortcutRouteDetail READ shortcutRouteDetail NOTIFY permissionsChanged)
    Q_PROPERTY(bool showsListenEventHelp READ showsListenEventHelp NOTIFY permissionsChanged)
    Q_PROPERTY(klarinto::ManualHelp listenEventHelp READ listenEventHelp NOTIFY permissionsChanged)
    Q_PROPERTY(bool showsPasteConsent READ showsPasteConsent NOTIFY permissionsChanged)
    Q_PROPERTY(bool pasteConsentGranted READ pasteConsentGranted NOTIFY permissionsChanged)
    Q_PROPERTY(QString pasteConsentTitle READ pasteConsentTitle NOTIFY permissionsChanged)
    Q_PROPERTY(QString pasteConsentDetail READ pasteConsentDetail NOTIFY permissionsChanged)
    Q_PROPERTY(QString pasteConsentButtonTitle READ pasteConsentButtonTitle NOTIFY permissionsChanged)
    Q_PROPERTY(bool canRequestPasteConsent READ canRequestPasteConsent NOTIFY permissionsChanged)
    // Over Klarinto
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QUrl privacyUrl READ privacyUrl CONSTANT)
    Q_PROPERTY(QUrl supportUrl READ supportUrl CONSTANT)
    Q_PROPERTY(QUrl termsUrl READ termsUrl CONSTANT)
    Q_PROPERTY(bool showsWebLinks READ showsWebLinks CONSTANT)
    // What the window itself shows over the form: a confirmation, the dictionary, a legal text.
    Q_PROPERTY(
        bool confirmsModelReinstall READ confirmsModelReinstall WRITE setConfirmsModelReinstall NOTIFY viewStateChanged)
    Q_PROPERTY(
        bool confirmsHistoryClear READ confirmsHistoryClear WRITE setConfirmsHistoryClear NOTIFY viewStateChanged)
    Q_PROPERTY(bool confirmsOnboardingRestart READ confirmsOnboardingRestart WRITE setConfirmsOnboardingRestart NOTIFY
                   viewStateChanged)
    Q_PROPERTY(bool showsPersonalDictionary READ showsPersonalDictionary WRITE setShowsPersonalDictionary NOTIFY
                   viewStateChanged)
    // The raw value of the legal document in the sheet ("privacy", "openSource"); empty for none.
    Q_PROPERTY(QString legalDocument READ legalDocument WRITE setLegalDocument NOTIFY viewStateChanged)
    // Onboarding
    Q_PROPERTY(QString onboardingRestartProblem READ onboardingRestartProblem NOTIFY changeProblemsChanged)

public:
    enum class LocalAIContent { setupCard, ready, failed };
    Q_ENUM(LocalAIContent)

    // `website`: the product's site (scheme and host) the build was configured with; empty hides
    // the web links.
    SettingsModel(PermissionManager &permissions, DictationHistoryStore &history, SettingsStore &settings,
                  QString website, QString version, QString build, QObject *parent = nullptr);

    // Follows the controller's scheme and model state and sends the section's commands to it.
    void attach(DictationController &controller, const QString &holdKeyLabel);
    // From the controller: the scheme and hold key, the model state.
    // The texts for a scheme and hold key; whether only the hands-free toggle works comes from the
    // session.
    void setShortcutTexts(const ShortcutTexts &shortcuts);
    void setModelState(const WhisperModelState &state, std::optional<double> progress);

    QStringList schemeOptions() const;
    int schemeIndex() const;
    DictationShortcutScheme scheme() const { return m_shortcuts.scheme; }
    QString schemeDescription() const { return m_shortcuts.schemeDescription(); }
    QStringList dictationKeys() const { return m_shortcuts.dictationKeys(); }
    QStringList handsFreeKeys() const { return m_shortcuts.handsFreeKeys(); }
    QString handsFreeSpokenLabel() const { return m_shortcuts.spokenHandsFreeShortcut(); }
    bool togglesOnly() const { return m_shortcuts.togglesOnly; }
    QStringList correctionKeys() const { return ShortcutTexts::correctionKeys(); }
    // The scheme the picker's option at `index` stands for.
    const QString &holdKeyLabel() const { return m_shortcuts.holdKeyLabel; }
    static DictationShortcutScheme schemeAt(int index);
    Q_INVOKABLE void selectScheme(int index);
    bool offersChordScheme() const;
    static QString chordSchemeNotice();
    static QString chordSchemeButtonTitle();
    Q_INVOKABLE void useChordScheme();
    QString schemeProblem() const { return m_schemeSpot.message(); }

    QStringList writingStyleOptions() const;
    // -1 when the stored value names no style.
    int writingStyleIndex() const;
    QString writingStyleDescription() const;
    Q_INVOKABLE void selectWritingStyle(int index);
    QString writingStyleProblem() const { return m_writingStyleSpot.message(); }

    QString recordCountText() const { return QString::number(m_history.records().size()); }
    const QString &historyWarning() const { return m_history.persistenceWarning(); }
    // After "Wis alles": replaces even a history that could not be opened. A failed write keeps the
    // records and shows the store's warning.
    Q_INVOKABLE void clearHistory();

    LocalAIContent localAIContent() const;
    LocalAIFeaturesSetupPresentation localAIPresentation() const;
    QString localAIFailureMessage() const;
    bool localAIReady() const { return localAIContent() == LocalAIContent::ready; }
    bool localAIFailed() const { return localAIContent() == LocalAIContent::failed; }
    static QString localAIIntroduction();
    static QString reinstallMessage();
    // "Probeer installatie opnieuw".
    Q_INVOKABLE void retryModelInstallation();
    // "Verwijder en installeer opnieuw", after the confirmation.
    Q_INVOKABLE void reinstallModel();

    bool microphoneGranted() const;
    bool accessibilityGranted() const { return m_permissions.accessibilityTrusted(); }
    // Also where the desktop's own key bindings stand in for the grant.
    bool inputMonitoringGranted() const;
    QString microphoneRowTitle() const;
    QString accessibilityRowTitle() const;
    QString inputMonitoringRowTitle() const;
    // Until the first reading nothing counts as granted, and nothing is offered for repair yet.
    bool hasPermissionReading() const { return m_permissions.hasReading(); }
    bool showsGuidedBlock() const { return m_permissions.nextMissingPermission().has_value(); }
    QString guidedHint() const;
    QString guidedButtonTitle() const { return m_permissions.primaryActionTitle().value_or(QString()); }
    ManualHelp accessibilityHelp() const { return accessibilityManualHelp(); }
    QString inputMonitoringRepairTitle() const;
    // The steps a route of the desktop's own key bindings asks for; empty otherwise.
    QString shortcutRouteDetail() const;
    bool showsListenEventHelp() const { return !m_permissions.listenEventTrusted(); }
    ManualHelp listenEventHelp() const;
    bool showsPasteConsent() const { return pasteConsent().shown; }
    bool pasteConsentGranted() const { return pasteConsent().granted; }
    QString pasteConsentTitle() const { return pasteConsent().title; }
    QString pasteConsentDetail() const { return pasteConsent().detail; }
    QString pasteConsentButtonTitle() const { return pasteConsent().buttonTitle; }
    // Asking opens a dialog that takes the focus: never while a dictation runs.
    bool canRequestPasteConsent() const;
    Q_INVOKABLE void requestPasteConsent();
    Q_INVOKABLE void performGuidedAction();
    Q_INVOKABLE void repairMicrophone();
    Q_INVOKABLE void repairAccessibility();
    Q_INVOKABLE void repairInputMonitoring();

    const QString &versionText() const { return m_versionText; }
    QUrl privacyUrl() const { return productPageUrl(m_website, QStringLiteral("/privacy")); }
    QUrl supportUrl() const { return productPageUrl(m_website, QStringLiteral("/support")); }
    QUrl termsUrl() const { return productPageUrl(m_website, QStringLiteral("/algemene-voorwaarden")); }
    bool showsWebLinks() const { return !privacyUrl().isEmpty(); }

    bool confirmsModelReinstall() const { return m_confirmsModelReinstall; }
    void setConfirmsModelReinstall(bool shown);
    bool confirmsHistoryClear() const { return m_confirmsHistoryClear; }
    void setConfirmsHistoryClear(bool shown);
    bool confirmsOnboardingRestart() const { return m_confirmsOnboardingRestart; }
    void setConfirmsOnboardingRestart(bool shown);
    bool showsPersonalDictionary() const { return m_showsPersonalDictionary; }
    void setShowsPersonalDictionary(bool shown);
    const QString &legalDocument() const { return m_legalDocument; }
    // Anything but a known document's raw value closes the sheet.
    void setLegalDocument(const QString &rawValue);
    // The confirming buttons of the three dialogs: each closes its dialog, then acts.
    Q_INVOKABLE void confirmModelReinstall();
    Q_INVOKABLE void confirmHistoryClear();
    Q_INVOKABLE void confirmOnboardingRestart();
    // What "Start onboarding opnieuw" calls (the application's restart, which closes this window); false
    // when the restart could not be stored.
    void setRestartOnboarding(std::function<bool()> restart) { m_restartOnboarding = std::move(restart); }
    QString onboardingRestartProblem() const { return m_onboardingRestartSpot.message(); }

Q_SIGNALS:
    void shortcutsChanged();
    void writingStyleChanged();
    void historyChanged();
    void localAIChanged();
    void permissionsChanged();
    void viewStateChanged();
    void changeProblemsChanged();

private:
    void chooseScheme(DictationShortcutScheme scheme);
    void followShortcutRoute();
    PasteConsentPresentation pasteConsent() const;

    QPointer<DictationController> m_controller;
    PermissionManager &m_permissions;
    DictationHistoryStore &m_history;
    SettingsStore &m_settings;
    QString m_website;
    QString m_versionText;
    ShortcutTexts m_shortcuts;
    WhisperModelState m_modelState;
    std::optional<double> m_progress;
    bool m_confirmsModelReinstall = false;
    bool m_confirmsHistoryClear = false;
    bool m_confirmsOnboardingRestart = false;
    bool m_showsPersonalDictionary = false;
    QString m_legalDocument;
    std::function<bool()> m_restartOnboarding;
    SettingsChangeSpot m_schemeSpot;
    SettingsChangeSpot m_writingStyleSpot;
    SettingsChangeSpot m_onboardingRestartSpot;
};

} // namespace klarinto
