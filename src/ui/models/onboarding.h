#pragma once

#include "platform/environment.h"
#include "platform/settings_store.h"
#include "ui/models/local_ai_setup.h"
#include "ui/models/manual_help.h"
#include "ui/models/readiness.h"
#include "ui/models/shortcut_texts.h"
#include "writing/writing_style.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace klarinto {

// What the wizard asks of the dictation controller.
class OnboardingControllerCommands
{
public:
    virtual ~OnboardingControllerCommands() = default;
    // The push-to-talk practice field receives dictations made with the program in front.
    virtual void setOnboardingPracticeActive(bool active) = 0;
    // Ctrl+Alt+L only counts presses for the dictionary exercise.
    virtual void setOnboardingDictionaryPracticeActive(bool active) = 0;
    // Re-evaluates the shortcut listener with the permission manager's current grants.
    virtual void refreshHotkeyAvailability() = 0;
    virtual void clearTranscript() = 0;
    // The exercise's test trigger: counts as one press while the dictionary practice is on.
    virtual void registerDictionaryShortcutPress() = 0;
    // The setup step's guided button: the permission manager's action for the next missing grant,
    // run to its end without the wizard waiting for it.
    virtual void performPermissionAction() = 0;
    virtual void ensureSpeechModelInstalled() = 0;
    // Where the lone hold key has no route (Wayland): the Ctrl+Alt scheme instead.
    virtual void useChordScheme() = 0;
};

// What the wizard reads of the controller and the permission manager, at one moment.
struct OnboardingInputs {
    ReadinessInputs readiness;
    std::optional<double> downloadProgress;
    // The permission manager's caption for the next missing grant; empty when none is missing.
    QString permissionActionTitle;
    QString transcript;
    bool isListeningOrStarting = false;
    bool isHandsFreeListening = false;
    ShortcutTexts shortcuts;

    friend bool operator==(const OnboardingInputs &a, const OnboardingInputs &b)
    {
        return a.readiness.microphoneStatus == b.readiness.microphoneStatus &&
               a.readiness.accessibilityTrusted == b.readiness.accessibilityTrusted &&
               a.readiness.listenEventTrusted == b.readiness.listenEventTrusted &&
               a.readiness.modelState == b.readiness.modelState &&
               a.readiness.hotkeyIsRunning == b.readiness.hotkeyIsRunning &&
               a.readiness.session.wayland == b.readiness.session.wayland &&
               a.readiness.session.x11Display == b.readiness.session.x11Display &&
               a.readiness.session.family == b.readiness.session.family && a.readiness.scheme == b.readiness.scheme &&
               a.downloadProgress == b.downloadProgress && a.permissionActionTitle == b.permissionActionTitle &&
               a.transcript == b.transcript && a.isListeningOrStarting == b.isListeningOrStarting &&
               a.isHandsFreeListening == b.isHandsFreeListening && a.shortcuts.scheme == b.shortcuts.scheme &&
               a.shortcuts.holdKeyLabel == b.shortcuts.holdKeyLabel &&
               a.shortcuts.togglesOnly == b.shortcuts.togglesOnly;
    }
};

// What the setup step shows: the guided permission card, the three status rows, the manual help
// of a missing grant and the local speech model's card.
struct OnboardingSetupState {
    Q_GADGET
    Q_PROPERTY(bool showsRecoveryCard MEMBER showsRecoveryCard CONSTANT)
    Q_PROPERTY(QString recoveryHint MEMBER recoveryHint CONSTANT)
    Q_PROPERTY(QString recoveryButtonTitle MEMBER recoveryButtonTitle CONSTANT)
    Q_PROPERTY(bool microphoneSatisfied MEMBER microphoneSatisfied CONSTANT)
    Q_PROPERTY(QString microphoneDetail MEMBER microphoneDetail CONSTANT)
    Q_PROPERTY(bool shortcutSatisfied MEMBER shortcutSatisfied CONSTANT)
    Q_PROPERTY(QString shortcutDetail MEMBER shortcutDetail CONSTANT)
    Q_PROPERTY(bool showsAccessibilityHelp MEMBER showsAccessibilityHelp CONSTANT)
    Q_PROPERTY(bool showsListenEventHelp MEMBER showsListenEventHelp CONSTANT)
    Q_PROPERTY(klarinto::ManualHelp listenEventHelp MEMBER listenEventHelp CONSTANT)
    Q_PROPERTY(bool offersChordScheme MEMBER offersChordScheme CONSTANT)
    Q_PROPERTY(QString chordSchemeButtonTitle MEMBER chordSchemeButtonTitle CONSTANT)
    Q_PROPERTY(bool modelSatisfied MEMBER modelSatisfied CONSTANT)
    Q_PROPERTY(QString modelDetail MEMBER modelDetail CONSTANT)
    Q_PROPERTY(bool modelOffersRetry MEMBER modelOffersRetry CONSTANT)
    Q_PROPERTY(bool showsModelCard MEMBER showsModelCard CONSTANT)
    Q_PROPERTY(klarinto::LocalAIFeaturesSetupPresentation model MEMBER model CONSTANT)
    Q_PROPERTY(bool isReady MEMBER isReady CONSTANT)
    Q_PROPERTY(bool everyRowSatisfied MEMBER everyRowSatisfied CONSTANT)
    Q_PROPERTY(QString readinessLine MEMBER readinessLine CONSTANT)

public:
    bool showsRecoveryCard = false;
    QString recoveryHint;
    QString recoveryButtonTitle;
    bool microphoneSatisfied = false;
    QString microphoneDetail;
    bool shortcutSatisfied = false;
    QString shortcutDetail;
    bool showsAccessibilityHelp = false;
    bool showsListenEventHelp = false;
    // The steps of the session's shortcut route (an X11 session's by default).
    ManualHelp listenEventHelp;
    // Under Wayland with the lone hold key: the shortcut row offers the Ctrl+Alt scheme.
    bool offersChordScheme = false;
    QString chordSchemeButtonTitle;
    bool modelSatisfied = false;
    QString modelDetail;
    bool modelOffersRetry = false;
    bool showsModelCard = false;
    LocalAIFeaturesSetupPresentation model;
    // The grants and the model are there: the step lets the user go on.
    bool isReady = false;
    // Ready, and every row ticked: only then does the line below speak of everything being ready.
    bool everyRowSatisfied = false;
    // "Nog niet klaar: " and the readiness message, or the ready sentence (of what is left to do
    // where a row is not ticked).
    QString readinessLine;

    friend bool operator==(const OnboardingSetupState &, const OnboardingSetupState &) = default;
};

OnboardingSetupState onboardingSetupState(const OnboardingInputs &inputs);

// The five-step onboarding wizard: position, gating, the practice exercises' state and the hand-offs
// to the controller. Only the step and the writing style are stored; every other value lives as
// long as the wizard.
class OnboardingWizard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString stepName READ stepName NOTIFY stepChanged)
    Q_PROPERTY(int stepPosition READ stepPosition NOTIFY stepChanged)
    Q_PROPERTY(QString stepCounterText READ stepCounterText NOTIFY stepChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stepChanged)
    Q_PROPERTY(QString primaryCaption READ primaryCaption NOTIFY stepChanged)
    Q_PROPERTY(bool showsBackButton READ showsBackButton NOTIFY stepChanged)

    Q_PROPERTY(bool canProceed READ canProceed NOTIFY gatingChanged)
    Q_PROPERTY(QString blockedActionMessage READ blockedActionMessage NOTIFY gatingChanged)
    Q_PROPERTY(bool showsBlockedActionMessage READ showsBlockedActionMessage NOTIFY gatingChanged)
    Q_PROPERTY(QString continueHint READ continueHint NOTIFY gatingChanged)
    Q_PROPERTY(bool isSetupReady READ isSetupReady NOTIFY gatingChanged)
    Q_PROPERTY(QString readinessMessage READ readinessMessage NOTIFY gatingChanged)
    Q_PROPERTY(bool isPracticeComplete READ isPracticeComplete NOTIFY gatingChanged)
    Q_PROPERTY(bool isPracticeReady READ isPracticeReady NOTIFY gatingChanged)
    Q_PROPERTY(QString practiceStatusText READ practiceStatusText NOTIFY gatingChanged)
    Q_PROPERTY(QString practicePreparationMessage READ practicePreparationMessage NOTIFY gatingChanged)

    Q_PROPERTY(klarinto::OnboardingSetupState setup READ setup NOTIFY inputsChanged)
    Q_PROPERTY(klarinto::ManualHelp accessibilityHelp READ accessibilityHelp CONSTANT)
    Q_PROPERTY(QStringList dictationKeys READ dictationKeys NOTIFY inputsChanged)
    Q_PROPERTY(QString dictationKeysAccessibilityLabel READ dictationKeysAccessibilityLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString practiceFieldHint READ practiceFieldHint NOTIFY inputsChanged)
    Q_PROPERTY(QString practiceTitle READ practiceTitle NOTIFY inputsChanged)
    Q_PROPERTY(QString practiceKeysLabel READ practiceKeysLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString practiceKeysDetail READ practiceKeysDetail NOTIFY inputsChanged)
    Q_PROPERTY(bool isListeningOrStarting READ isListeningOrStarting NOTIFY inputsChanged)
    Q_PROPERTY(QStringList correctionKeys READ correctionKeys CONSTANT)
    Q_PROPERTY(QString correctionKeysAccessibilityLabel READ correctionKeysAccessibilityLabel CONSTANT)
    Q_PROPERTY(QString correctionInstruction READ correctionInstruction CONSTANT)

    Q_PROPERTY(QString selectedWritingStyle READ selectedWritingStyle NOTIFY selectedWritingStyleChanged)
    Q_PROPERTY(QVariantList writingStyleOptions READ writingStyleOptions CONSTANT)

    Q_PROPERTY(QString pushToTalkText READ pushToTalkText WRITE setPushToTalkText NOTIFY pushToTalkTextChanged)

    Q_PROPERTY(QString dictionaryDemoText READ dictionaryDemoText NOTIFY dictionaryChanged)
    Q_PROPERTY(QString dictionarySelectedText READ dictionarySelectedText NOTIFY dictionaryChanged)
    Q_PROPERTY(int dictionarySelectionStart READ dictionarySelectionStart NOTIFY dictionaryChanged)
    Q_PROPERTY(int dictionarySelectionLength READ dictionarySelectionLength NOTIFY dictionaryChanged)
    Q_PROPERTY(bool dictionaryCorrectionIsOpen READ dictionaryCorrectionIsOpen NOTIFY dictionaryChanged)
    Q_PROPERTY(QString dictionaryPreferredSpelling READ dictionaryPreferredSpelling WRITE setDictionaryPreferredSpelling
                   NOTIFY dictionaryChanged)
    Q_PROPERTY(bool dictionaryDemoCompleted READ dictionaryDemoCompleted NOTIFY dictionaryChanged)
    Q_PROPERTY(QString dictionaryPracticeMessage READ dictionaryPracticeMessage NOTIFY dictionaryChanged)
    Q_PROPERTY(QString dictionaryStatusText READ dictionaryStatusText NOTIFY dictionaryChanged)

public:
    // Stored as the decimal raw value; 4 names no step.
    enum class Step { welcome = 0, setup = 1, writingStyle = 2, pushToTalk = 3, dictionary = 5 };
    Q_ENUM(Step)

    static const QString misheardWord; // "Klarindo"
    static const QString productName;  // "Klarinto"

    OnboardingWizard(SettingsStore &settings, const Environment &environment, OnboardingControllerCommands &controller,
                     QObject *parent = nullptr);

    // The stored resume step: optional sign and ASCII digits only, within 64 bits; 4 reads as
    // the dictionary step; anything else unusable as welcome.
    static Step restoreStep(const SettingsStore &settings);
    static int position(Step step);
    static void saveWritingStyleSelection(WritingStyleLevel style, SettingsStore &settings);
    static std::optional<WritingStyleLevel> loadWritingStyleSelection(const SettingsStore &settings);
    // The example with the first occurrence of the selection replaced, or nothing when the
    // selection is not the misheard word or the spelling is blank.
    static std::optional<QString> applyPracticeCorrection(const QString &example, const QString &selected,
                                                          const QString &spelling);

    Step step() const { return m_step; }
    // The step's case name ("welcome", "setup", …): what the view chooses its content by.
    QString stepName() const;
    int stepPosition() const { return position(m_step); }
    QString stepCounterText() const;
    double progress() const { return stepPosition() / 5.0; }
    QString primaryCaption() const;
    bool showsBackButton() const { return m_step != Step::welcome; }

    bool canProceed() const;
    QString blockedActionMessage() const;
    bool showsBlockedActionMessage() const;
    QString continueHint() const;
    bool isSetupReady() const { return m_inputs.readiness.isSetupReady(); }
    QString readinessMessage() const;
    bool isPracticeComplete() const;
    bool isPracticeReady() const { return isSetupReady() && m_inputs.readiness.hotkeyIsRunning; }
    QString practiceStatusText() const;
    QString practicePreparationMessage() const;

    OnboardingSetupState setup() const { return onboardingSetupState(m_inputs); }
    static ManualHelp accessibilityHelp() { return accessibilityManualHelp(); }
    // The practice step's keys: the held shortcut, or the hands-free toggle where nothing can be held.
    QStringList dictationKeys() const { return m_inputs.shortcuts.startKeys(); }
    QString dictationKeysAccessibilityLabel() const;
    QString practiceFieldHint() const { return m_inputs.shortcuts.practiceFieldHint(); }
    // The practice step's heading and the words beside its keys.
    QString practiceTitle() const;
    QString practiceKeysLabel() const;
    QString practiceKeysDetail() const;
    bool isListeningOrStarting() const { return m_inputs.isListeningOrStarting; }
    static QStringList correctionKeys() { return ShortcutTexts::correctionKeys(); }
    static QString correctionKeysAccessibilityLabel();
    // The dictionary step's second instruction: "Druk op Ctrl+Alt+L".
    static QString correctionInstruction();
    // The two key rows' accessibility value.
    Q_INVOKABLE static QString keyRowAccessibilityValue(bool active);

    QString selectedWritingStyle() const;
    QVariantList writingStyleOptions() const;
    const QString &pushToTalkText() const { return m_pushToTalkText; }
    void setPushToTalkText(const QString &text);

    const QString &dictionaryDemoText() const { return m_dictionaryDemoText; }
    const QString &dictionarySelectedText() const { return m_dictionarySelectedText; }
    int dictionarySelectionStart() const { return m_dictionarySelectionStart; }
    int dictionarySelectionLength() const { return m_dictionarySelectionLength; }
    bool dictionaryCorrectionIsOpen() const { return m_dictionaryCorrectionIsOpen; }
    const QString &dictionaryPreferredSpelling() const { return m_dictionaryPreferredSpelling; }
    void setDictionaryPreferredSpelling(const QString &spelling);
    bool dictionaryDemoCompleted() const { return m_dictionaryDemoCompleted; }
    // Empty when there is none; shown in the status label and, while the panel is open, in the panel.
    const QString &dictionaryPracticeMessage() const { return m_dictionaryPracticeMessage; }
    QString dictionaryStatusText() const;

    const OnboardingInputs &inputs() const { return m_inputs; }
    void setInputs(const OnboardingInputs &inputs);

    // The wizard came on screen / went away.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    Q_INVOKABLE void goToStep(klarinto::OnboardingWizard::Step target);
    Q_INVOKABLE void goToPreviousStep();
    Q_INVOKABLE void goToNextStep();
    Q_INVOKABLE void performPrimaryAction();
    Q_INVOKABLE void selectWritingStyle(const QString &rawValue);
    // The example field's selection, in UTF-16 units of the example text.
    Q_INVOKABLE void setDictionarySelection(int start, int length);
    Q_INVOKABLE void completeDictionaryPractice();
    // The setup step's buttons.
    Q_INVOKABLE void performPermissionAction();
    Q_INVOKABLE void useChordScheme();
    Q_INVOKABLE void retryModelInstallation();
    // The dictionary step came on screen: under the test switch, select the word and press.
    Q_INVOKABLE void startDictionaryTestFlow();

    // From the controller.
    void practiceDelivered(const QString &text);
    void dictionaryShortcutPressed();

Q_SIGNALS:
    void stepChanged();
    void gatingChanged();
    // Anything read from the controller or the permission manager changed.
    void inputsChanged();
    void selectedWritingStyleChanged();
    void pushToTalkTextChanged();
    void dictionaryChanged();
    // The practice field should take the keyboard focus.
    void practiceFieldFocusRequested();
    // The last step was finished: onboarding is complete.
    void finished();

private:
    struct Gating;
    Gating gating() const;
    void publishGating(const Gating &before);
    void syncPracticeModes(Step step);
    void finishOnboarding();

    SettingsStore &m_settings;
    const Environment &m_environment;
    OnboardingControllerCommands &m_controller;
    OnboardingInputs m_inputs;
    Step m_step;
    std::optional<WritingStyleLevel> m_selectedWritingStyle;
    QString m_pushToTalkText;
    QString m_dictionaryDemoText;
    QString m_dictionarySelectedText;
    int m_dictionarySelectionStart = 0;
    int m_dictionarySelectionLength = 0;
    bool m_dictionaryCorrectionIsOpen = false;
    QString m_dictionaryPreferredSpelling;
    bool m_dictionaryDemoCompleted = false;
    QString m_dictionaryPracticeMessage;
};

} // namespace klarinto

Q_DECLARE_METATYPE(klarinto::OnboardingSetupState)
