/*
 * Runs the five-step first-start wizard and derives the texts and ticks of its setup step.
 * setInputs() brings in what the program knows, such as permissions, model state and transcript;
 * the getters combine that with the current step and the user's own input to decide whether a step
 * may be left. Methods that can change this take a gating() snapshot first and call
 * publishGating() afterwards, so gatingChanged follows a real difference. goToStep() stores the
 * new step, switches to it and tells the controller which practice applies, while shown() and
 * hidden() do the latter when the wizard appears and goes.
 */
#include "ui/models/onboarding.h"

#include "ui/models/writing_style_options.h"
#include "writing/text_kit.h"

#include <QTimer>

namespace klarinto {

// The practice depends on this word standing in demoSentence with the same capitals, because the
// correction and the test flow search for it there. Two messages further down also quote it as
// plain text.
const QString OnboardingWizard::misheardWord = QStringLiteral("Klarindo");
const QString OnboardingWizard::productName = QStringLiteral("Klarinto");

namespace {

// The misheard word starts at index 11 and is 8 characters long, so selecting it gives start 11
// and length 8.
const QString demoSentence = QStringLiteral("Ik gebruik Klarindo voor mijn teksten.");

using Step = OnboardingWizard::Step;

// Accepts an optional sign followed by the digits 0 to 9 and nothing else: "+3" gives 3, while
// "3a", " 3" and "3.0" give nothing.
std::optional<qint64> parseStoredInteger(const QString &text)
{
    qsizetype digitsFrom = 0;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) digitsFrom = 1;
    // Covers the empty text (0 equals 0) and a lone sign (1 equals 1), neither of which has a
    // digit for the loop to check.
    if (digitsFrom == text.size()) return std::nullopt;
    // Compares with '0' and '9' directly because QChar::isDigit() would also let digits of other
    // scripts through.
    for (qsizetype i = digitsFrom; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Digits alone do not guarantee a fit: 9223372036854775808 passes the loop but is one too
    // large for a qint64.
    if (!ok) return std::nullopt;
    return value;
}

// These numbers are a storage format: goToStep() and shown() write int(Step), so the enumerators
// have to keep their values or a stored step would resume somewhere else. 4 is absent because
// restoreStep() deals with it before calling this.
std::optional<Step> stepFromRawValue(qint64 raw)
{
    switch (raw) {
    case 0:
        return Step::welcome;
    case 1:
        return Step::setup;
    case 2:
        return Step::writingStyle;
    case 3:
        return Step::pushToTalk;
    case 5:
        return Step::dictionary;
    default:
        return std::nullopt;
    }
}

// Capitals and surrounding space do not matter, so "klarindo" counts as the word too.
// applyPracticeCorrection() is stricter afterwards, as it looks for the selection exactly as it
// was made.
bool isMisheardWord(const QString &selected)
{
    return text::lowerDutch(text::trimmed(selected)) == text::lowerDutch(OnboardingWizard::misheardWord);
}

// Names one obstacle at a time, in the order the user has to clear them: accessibility, listening,
// then a hold key that needs a chord. The success text remains when none of these applies.
QString shortcutRowDetail(const OnboardingInputs &inputs)
{
    const ReadinessInputs &readiness = inputs.readiness;
    if (!readiness.accessibilityTrusted)
        return QStringLiteral("Zet Toegankelijkheid aan. Dit is nodig voor de sneltoets en invoer in andere "
                              "apps; apps die al openstonden, moet je misschien opnieuw starten.");
    // The grant is known to be missing at this point, so false is passed and the route cannot be
    // the listener.
    if (!readiness.listenEventTrusted) return shortcutRouteSummary(shortcutRoute(readiness.session, false));
    if (readiness.holdKeyNeedsChord())
        return QStringLiteral("Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse "
                              "houdtoets. Kies hieronder Ctrl+Alt+V om te dicteren.");
    // Both texts go into one arg() call, which fills the places in a single pass; a percent sign
    // in the first shortcut cannot be taken for the place of the second.
    return QStringLiteral("Toegang is toegestaan. %1 en %2 worden na de voorbereiding automatisch actief.")
        .arg(inputs.shortcuts.dictationShortcut(), inputs.shortcuts.handsFreeShortcutInSentence());
}

QString modelRowDetail(const WhisperModelState &state)
{
    switch (state.kind) {
    case WhisperModelState::Case::notInstalled:
        return QStringLiteral("De eenmalige lokale spraakherkenning wordt voorbereid.");
    case WhisperModelState::Case::downloading:
        return QStringLiteral("De lokale spraakherkenning wordt gedownload. Daarna volgt nog de lokale voorbereiding.");
    case WhisperModelState::Case::preparing:
        return QStringLiteral("Het model staat al op deze computer. Na elke volledige herstart laadt Klarinto het "
                              "opnieuw lokaal; er wordt niets opnieuw gedownload.");
    case WhisperModelState::Case::ready:
        return QStringLiteral("De lokale spraakherkenning is klaar voor gebruik.");
    case WhisperModelState::Case::failed:
        // The model card below tells the failure and its cause, once; the row only points there.
        return QStringLiteral("Nog niet geïnstalleerd; de reden staat hieronder.");
    }
    return {};
}

} // namespace

// Works from its argument alone and keeps nothing, so the same inputs give the same state. Fields
// that are not set in a branch keep the defaults of OnboardingSetupState, which is why the flags
// that start with "shows" or "offers" have to be read before the texts that belong to them.
OnboardingSetupState onboardingSetupState(const OnboardingInputs &given)
{
    // The scheme the step shows is the one readiness judges.
    OnboardingInputs inputs = given;
    inputs.readiness.scheme = inputs.shortcuts.scheme;
    const ReadinessInputs &readiness = inputs.readiness;
    OnboardingSetupState state;
    // The card is about the first missing permission; the next one gets its turn when this
    // function runs again with that one granted.
    if (const std::optional<MissingPermission> missing = readiness.nextMissingPermission()) {
        state.showsRecoveryCard = true;
        state.recoveryHint = permissionStepHint(*missing, readiness.session);
        state.recoveryButtonTitle = inputs.permissionActionTitle;
    }
    state.microphoneSatisfied = readiness.microphoneAuthorized();
    state.microphoneDetail = state.microphoneSatisfied ? QStringLiteral("Toegang is toegestaan.")
                                                       : QStringLiteral("Nodig om je spraak lokaal te verwerken.");
    // Bindings the user makes in the desktop's own settings stay unticked: Klarinto cannot see them.
    state.shortcutSatisfied =
        readiness.accessibilityTrusted && readiness.listenEventTrusted && !readiness.holdKeyNeedsChord();
    state.shortcutDetail = shortcutRowDetail(inputs);
    state.showsAccessibilityHelp = !readiness.accessibilityTrusted;
    state.showsListenEventHelp = !readiness.listenEventTrusted;
    // Filled in whatever the grant is. With the grant the route is listener, whose help is the X11
    // steps, so showsListenEventHelp above decides whether it may appear.
    state.listenEventHelp = listenEventManualHelp(shortcutRoute(readiness.session, readiness.listenEventTrusted));
    state.offersChordScheme = readiness.holdKeyNeedsChord();
    if (state.offersChordScheme) state.chordSchemeButtonTitle = chordSchemeButtonTitle();
    state.modelSatisfied = readiness.modelState.kind == WhisperModelState::Case::ready;
    state.modelDetail = modelRowDetail(readiness.modelState);
    state.modelOffersRetry = readiness.modelState.kind == WhisperModelState::Case::failed;
    // No presentation means no card; showsModelCard also decides further down whether the failure
    // text may refer to the card.
    if (const std::optional<LocalAIFeaturesSetupPresentation> model =
            localAISetupPresentation(readiness.modelState, inputs.downloadProgress)) {
        state.showsModelCard = true;
        state.model = *model;
    }
    // No reason means the user may go on. The ticks are judged apart from this, so isReady can be
    // true while a row is still open.
    const std::optional<ReadinessReason> reason = firstSetupReason(readiness);
    state.isReady = !reason;
    // Needs the rows as well as isReady. With bindings made in the desktop's settings the step can
    // be ready while the shortcut row stays unticked, and then this is false.
    state.everyRowSatisfied =
        state.isReady && state.microphoneSatisfied && state.shortcutSatisfied && state.modelSatisfied;
    // A failed installation is told in the model card on the same step: the line says what to do.
    const QString why = reason == ReadinessReason::modelFailed && state.showsModelCard
                            ? QStringLiteral("probeer de installatie hierboven opnieuw.")
                        : reason ? onboardingReadinessMessage(*reason, readiness.session)
                                 : QString();
    // The first match wins: a reason to wait, everything ticked, ready apart from the chord, and
    // last the bindings the user makes. The order matters because the later texts take for granted
    // that no reason is left.
    if (reason)
        state.readinessLine = QStringLiteral("Nog niet klaar: ") + why;
    else if (state.everyRowSatisfied)
        state.readinessLine = QStringLiteral("Alles staat klaar. Kies nu je schrijfstijl en probeer daarna Klarinto.");
    else if (state.offersChordScheme)
        state.readinessLine = QStringLiteral("Bijna klaar: kies hierboven ‘%1’, want onder Wayland werkt geen losse "
                                             "houdtoets.")
                                  .arg(state.chordSchemeButtonTitle);
    else
        // The desktop's own bindings: set up by the user, out of Klarinto's sight.
        state.readinessLine = QStringLiteral("Klarinto staat klaar. Stel de sneltoets in je desktop in zoals hierboven "
                                             "beschreven; kies daarna je schrijfstijl en probeer Klarinto.");
    return state;
}

// A snapshot of the derived values that gatingChanged speaks for; the defaulted comparison covers
// all its fields. A derived value that is not added here can change without the signal being sent.
struct OnboardingWizard::Gating {
    bool canProceed = false;
    QString blockedActionMessage;
    bool showsBlockedActionMessage = false;
    QString continueHint;
    QString readinessMessage;
    bool isPracticeComplete = false;
    bool isPracticeReady = false;
    QString practiceStatusText;
    QString practicePreparationMessage;
    bool isSetupReady = false;

    friend bool operator==(const Gating &, const Gating &) = default;
};

// Reads the stored step but writes nothing and does not call the controller. That waits for
// shown(), which also loads an earlier choice of writing style.
OnboardingWizard::OnboardingWizard(SettingsStore &settings, const Environment &environment,
                                   OnboardingControllerCommands &controller, QObject *parent)
    : QObject(parent), m_settings(settings), m_environment(environment), m_controller(controller),
      m_step(restoreStep(settings)), m_dictionaryDemoText(demoSentence)
{}

// Anything unusable leads to the first step: no stored value, a text that is not a number, or an
// unknown number. So "3" resumes at pushToTalk, "4" and "5" at dictionary, and "abc" or "7" at
// welcome.
OnboardingWizard::Step OnboardingWizard::restoreStep(const SettingsStore &settings)
{
    const QString key = SettingsKey::onboardingResumeStep;
    if (!settings.hasStoredValue(key)) return Step::welcome;
    const std::optional<qint64> number = parseStoredInteger(settings.value(key).toString());
    if (!number) return Step::welcome;
    // A 4 was written by an older layout of the steps that had one more before the last.
    if (*number == 4) return Step::dictionary;
    return stepFromRawValue(*number).value_or(Step::welcome);
}

// The place shown to the user, counted from 1. It cannot be computed as the stored number plus
// one: pushToTalk is 3 and comes fourth, but dictionary is 5 and comes fifth.
int OnboardingWizard::position(Step step)
{
    switch (step) {
    case Step::welcome:
        return 1;
    case Step::setup:
        return 2;
    case Step::writingStyle:
        return 3;
    case Step::pushToTalk:
        return 4;
    case Step::dictionary:
        return 5;
    }
    return 1;
}

// Writes two keys: the style itself and the fact that the user picked it.
// loadWritingStyleSelection() needs the second to tell a pick from a style that merely has a
// value.
void OnboardingWizard::saveWritingStyleSelection(WritingStyleLevel style, SettingsStore &settings)
{
    settings.setValue(QString::fromLatin1(kWritingStyleLevelKey), rawValue(style));
    settings.setValue(SettingsKey::hasSelectedWritingStyle, true);
}

std::optional<WritingStyleLevel> OnboardingWizard::loadWritingStyleSelection(const SettingsStore &settings)
{
    // Without the flag a stored style does not count as a choice, and the wizard keeps asking for
    // one.
    if (!settings.boolValue(SettingsKey::hasSelectedWritingStyle)) return std::nullopt;
    const QString key = QString::fromLatin1(kWritingStyleLevelKey);
    const QVariant stored = settings.value(key);
    // A missing value is passed on as nullopt and not as an empty text, so the conversion can tell
    // the two apart.
    return writingStyleLevelFromStoredValue(stored.isValid() ? std::optional(stored.toString()) : std::nullopt);
}

// Returns the sentence with the selected word replaced, or nothing when the selection is not the
// misheard word, the spelling is blank or the selection is not in the sentence. "Klarindo" with
// "Klarinto" gives "Ik gebruik Klarinto voor mijn teksten." Any spelling that is not blank is
// accepted.
std::optional<QString> OnboardingWizard::applyPracticeCorrection(const QString &example, const QString &selected,
                                                                 const QString &spelling)
{
    if (!isMisheardWord(selected)) return std::nullopt;
    const QString trimmedSpelling = text::trimmed(spelling);
    if (trimmedSpelling.isEmpty()) return std::nullopt;
    // Searches with exact capitals: "klarindo" gets past the check above but is not found in the
    // demo sentence, so nothing is replaced.
    const qsizetype at = example.indexOf(selected, 0, Qt::CaseSensitive);
    if (at < 0) return std::nullopt;
    QString corrected = example;
    corrected.replace(at, selected.size(), trimmedSpelling);
    return corrected;
}

QString OnboardingWizard::stepName() const
{
    switch (m_step) {
    case Step::welcome:
        return QStringLiteral("welcome");
    case Step::setup:
        return QStringLiteral("setup");
    case Step::writingStyle:
        return QStringLiteral("writingStyle");
    case Step::pushToTalk:
        return QStringLiteral("pushToTalk");
    case Step::dictionary:
        return QStringLiteral("dictionary");
    }
    return {};
}

QString OnboardingWizard::dictationKeysAccessibilityLabel() const
{
    return ShortcutTexts::keyRowAccessibilityLabel(dictationKeys());
}

QString OnboardingWizard::correctionKeysAccessibilityLabel()
{
    return ShortcutTexts::keyRowAccessibilityLabel(correctionKeys());
}

QString OnboardingWizard::correctionInstruction()
{
    return QStringLiteral("Druk op ") + ShortcutTexts::correctionShortcut();
}

QString OnboardingWizard::keyRowAccessibilityValue(bool active)
{
    return active ? QStringLiteral("Actief") : QStringLiteral("Niet actief");
}

// The total is written into the text; adding or removing a step means changing it together with
// position().
QString OnboardingWizard::stepCounterText() const
{
    return QStringLiteral("Stap %1 van 5").arg(stepPosition());
}

QString OnboardingWizard::primaryCaption() const
{
    return m_step == Step::welcome ? QStringLiteral("Aan de slag") : QStringLiteral("Doorgaan");
}

// The one place that says when each step may be left. goToNextStep() and performPrimaryAction()
// both ask it, so a button that is wrongly enabled in a view still cannot skip a step.
bool OnboardingWizard::canProceed() const
{
    switch (m_step) {
    case Step::welcome:
        return true;
    case Step::setup:
        return isSetupReady();
    case Step::writingStyle:
        return m_selectedWritingStyle.has_value();
    case Step::pushToTalk:
        return isPracticeComplete();
    case Step::dictionary:
        return m_dictionaryDemoCompleted;
    }
    return false;
}

// Has a text for the setup and writing style steps. The practice steps return nothing here and
// explain themselves through their own status texts.
QString OnboardingWizard::blockedActionMessage() const
{
    if (canProceed()) return {};
    switch (m_step) {
    case Step::setup:
        if (const std::optional<ReadinessReason> reason = firstSetupReason(m_inputs.readiness))
            return setupBlockedActionMessage(*reason, m_inputs.readiness.session);
        return {};
    case Step::writingStyle:
        return QStringLiteral("Kies één schrijfstijl om door te gaan.");
    case Step::welcome:
    case Step::pushToTalk:
    case Step::dictionary:
        break;
    }
    return {};
}

bool OnboardingWizard::showsBlockedActionMessage() const
{
    // blockedActionMessage() is already empty for these two steps; naming them keeps a message
    // hidden there even if a text is added later.
    return m_step != Step::pushToTalk && m_step != Step::dictionary && !blockedActionMessage().isEmpty();
}

// Unlike blockedActionMessage() this does not check canProceed(): the writing style hint stays the
// same after a choice. A view has to show it only while the step is blocked.
QString OnboardingWizard::continueHint() const
{
    switch (m_step) {
    case Step::welcome:
        return {};
    case Step::setup:
        return readinessMessage();
    case Step::writingStyle:
        return QStringLiteral("Kies eerst een schrijfstijl.");
    case Step::pushToTalk:
        return QStringLiteral("Voer eerst een geslaagde test met ") + m_inputs.shortcuts.dictationShortcutInSentence() +
               QStringLiteral(" uit.");
    case Step::dictionary:
        return QStringLiteral("Rond eerst de woordenboekcorrectie af.");
    }
    return {};
}

QString OnboardingWizard::readinessMessage() const
{
    const std::optional<ReadinessReason> reason = firstSetupReason(m_inputs.readiness);
    return reason ? onboardingReadinessMessage(*reason, m_inputs.readiness.session) : QString();
}

// Asks for text in the practice field and for a transcript, so typing in the field is not enough.
// Emptying the field makes the step incomplete again. The environment switch makes it complete
// without any dictation.
bool OnboardingWizard::isPracticeComplete() const
{
    if (m_environment.isSwitchOn(EnvironmentSwitch::assumeOnboardingPracticeReady)) return true;
    return !text::trimmed(m_pushToTalkText).isEmpty() && !text::trimmed(m_inputs.transcript).isEmpty();
}

// Success is tested first, so a further dictation after a good one does not take the message away.
// Then come listening, not ready yet, and ready to start.
QString OnboardingWizard::practiceStatusText() const
{
    if (isPracticeComplete())
        return QStringLiteral("Gelukt. Je kunt met deze sneltoets doorgaan naar de volgende stap.");
    if (m_inputs.isListeningOrStarting) {
        // Tested before hands-free: when there is just a toggle, the shortcut that started the
        // dictation also stops it, and no key has to be let go.
        if (m_inputs.shortcuts.togglesOnly)
            return QStringLiteral("Ik luister. Spreek nu en druk de sneltoets nog eens wanneer je klaar bent.");
        // Hands-free ends with its own shortcut; nothing is held that could be let go.
        if (m_inputs.isHandsFreeListening)
            return QStringLiteral("Ik luister. Spreek nu en druk %1 wanneer je klaar bent.")
                .arg(m_inputs.shortcuts.handsFreeShortcutInSentence());
        return m_inputs.shortcuts.holdsOneKey()
                   ? QStringLiteral("Ik luister. Spreek nu en laat de toets los wanneer je klaar bent.")
                   : QStringLiteral("Ik luister. Spreek nu en laat de toetsen los wanneer je klaar bent.");
    }
    // The field stays closed until speech recognition and the shortcut are ready.
    if (!isPracticeReady())
        return QStringLiteral("Zodra alles klaar is, klik je in het oefenveld en gebruik je de sneltoets hierboven.");
    return QStringLiteral("Klik in het oefenveld en gebruik de sneltoets hierboven.");
}

// togglesOnly, worked out in setInputs(), is tested before the number of keys here and in the two
// methods below, because nothing is held in that mode.
QString OnboardingWizard::practiceTitle() const
{
    if (m_inputs.shortcuts.togglesOnly) return QStringLiteral("Dicteren met je eigen sneltoets");
    return m_inputs.shortcuts.holdsOneKey() ? QStringLiteral("Dicteren zolang je de toets vasthoudt")
                                            : QStringLiteral("Dicteren zolang je de toetsen vasthoudt");
}

QString OnboardingWizard::practiceKeysLabel() const
{
    return m_inputs.shortcuts.togglesOnly ? QStringLiteral("Druk één keer") : QStringLiteral("Houd vast");
}

QString OnboardingWizard::practiceKeysDetail() const
{
    if (m_inputs.shortcuts.togglesOnly)
        return QStringLiteral("Druk de sneltoets één keer om te beginnen met dicteren en nog eens om te stoppen.");
    return m_inputs.shortcuts.holdsOneKey()
               ? QStringLiteral("Spreek terwijl de toets ingedrukt is. Laat hem los om te stoppen.")
               : QStringLiteral("Spreek terwijl de toetsen ingedrukt zijn. Laat ze los om te stoppen.");
}

// Gives one cause, in the order model, permissions, shortcut. The last text is what remains: the
// model is ready and the permissions are there, but practice is not ready yet.
QString OnboardingWizard::practicePreparationMessage() const
{
    if (isPracticeReady()) return {};
    if (m_inputs.readiness.modelState.kind != WhisperModelState::Case::ready)
        return QStringLiteral("Spraakherkenning wordt klaargemaakt — je hoeft niets te doen.");
    if (!m_inputs.readiness.permissionsGranted()) return QStringLiteral("Rond eerst de toestemmingen af.");
    return QStringLiteral("De dicteersneltoets wordt gestart. Dit duurt meestal maar even.");
}

QString OnboardingWizard::selectedWritingStyle() const
{
    return m_selectedWritingStyle ? rawValue(*m_selectedWritingStyle) : QString();
}

QVariantList OnboardingWizard::writingStyleOptions() const
{
    // The namespace has to be written out: without it the name would find this method itself,
    // which would then call itself without end.
    return klarinto::writingStyleOptions();
}

// A message left by the last action wins. Clearing it, as a correct selection and a finished
// correction do, brings back the instruction, or the view's own text for a completed practice.
QString OnboardingWizard::dictionaryStatusText() const
{
    if (!m_dictionaryPracticeMessage.isEmpty()) return m_dictionaryPracticeMessage;
    return QStringLiteral("Selecteer eerst het voorbeeldwoord en druk daarna op %1.")
        .arg(ShortcutTexts::correctionShortcut());
}

// Filled by position, so the order has to match the fields of Gating. They are all bools and
// strings, and two swapped ones of the same type would still compile.
OnboardingWizard::Gating OnboardingWizard::gating() const
{
    return Gating{canProceed(),      blockedActionMessage(), showsBlockedActionMessage(),
                  continueHint(),    readinessMessage(),     isPracticeComplete(),
                  isPracticeReady(), practiceStatusText(),   practicePreparationMessage(),
                  isSetupReady()};
}

// The snapshot has to be taken before the first change; taken later it would already hold the new
// values and the signal would be missed.
void OnboardingWizard::publishGating(const Gating &before)
{
    if (gating() != before) Q_EMIT gatingChanged();
}

void OnboardingWizard::setInputs(const OnboardingInputs &given)
{
    OnboardingInputs inputs = given;
    // Worked out here whatever the caller filled in, and before the comparison below. Compared
    // first, unchanged inputs with a different togglesOnly would look new on each call.
    inputs.shortcuts.togglesOnly =
        ShortcutTexts::togglesOnlyIn(inputs.readiness.session, inputs.readiness.listenEventTrusted);
    if (inputs == m_inputs) return;
    const Gating before = gating();
    m_inputs = inputs;
    Q_EMIT inputsChanged();
    publishGating(before);
}

void OnboardingWizard::setPushToTalkText(const QString &text)
{
    // Stops the loop between a text field and this property, where each would keep setting the
    // other.
    if (text == m_pushToTalkText) return;
    const Gating before = gating();
    m_pushToTalkText = text;
    Q_EMIT pushToTalkTextChanged();
    publishGating(before);
}

// Takes no gating snapshot: the spelling has no part in those values until
// completeDictionaryPractice() accepts it.
void OnboardingWizard::setDictionaryPreferredSpelling(const QString &spelling)
{
    if (spelling == m_dictionaryPreferredSpelling) return;
    m_dictionaryPreferredSpelling = spelling;
    Q_EMIT dictionaryChanged();
}

// Both callers set the dictation practice before calling this, so the refresh at the end comes
// after both modes are known. A new caller has to keep that order.
void OnboardingWizard::syncPracticeModes(Step step)
{
    m_controller.setOnboardingDictionaryPracticeActive(step == Step::dictionary);
    m_controller.refreshHotkeyAvailability();
}

void OnboardingWizard::shown()
{
    // Rewrites what was read: a stored 4 becomes 5, an unusable value 0.
    m_settings.setValue(SettingsKey::onboardingResumeStep, QString::number(int(m_step)),
                        SettingsStore::Origin::program);
    // Loaded only while nothing is chosen, so showing the wizard again does not replace a choice
    // made in it.
    if (!m_selectedWritingStyle) {
        if (const std::optional<WritingStyleLevel> stored = loadWritingStyleSelection(m_settings)) {
            const Gating before = gating();
            m_selectedWritingStyle = stored;
            Q_EMIT selectedWritingStyleChanged();
            publishGating(before);
        }
    }
    // Sent even if the step is the same as before, because hidden() has switched both practice
    // modes off.
    m_controller.setOnboardingPracticeActive(m_step == Step::pushToTalk);
    syncPracticeModes(m_step);
}

// Switches off both practice modes but leaves m_step alone, so shown() can set up the same step
// again.
void OnboardingWizard::hidden()
{
    m_controller.setOnboardingPracticeActive(false);
    m_controller.setOnboardingDictionaryPracticeActive(false);
    m_controller.refreshHotkeyAvailability();
}

void OnboardingWizard::goToStep(Step target)
{
    // Stored before the step changes, so a program that ends now resumes where the user went.
    m_settings.setValue(SettingsKey::onboardingResumeStep, QString::number(int(target)),
                        SettingsStore::Origin::program);
    // Going to the current step stores it again but sends no signals and leaves the controller as
    // it is.
    if (target == m_step) return;
    const Gating before = gating();
    m_step = target;
    Q_EMIT stepChanged();
    publishGating(before);
    m_controller.setOnboardingPracticeActive(target == Step::pushToTalk);
    syncPracticeModes(target);
    if (target == Step::pushToTalk) {
        // The field exists only once the step's views have been built.
        QTimer::singleShot(0, this, [this] {
            // The user may have gone to another step before the event loop gets here, so the step
            // is checked again. With this as context the call is dropped if the wizard has been
            // destroyed.
            if (m_step == Step::pushToTalk) Q_EMIT practiceFieldFocusRequested();
        });
    }
}

// Going back needs no canProceed(): a step may be left backwards when it is unfinished. The first
// step stays where it is.
void OnboardingWizard::goToPreviousStep()
{
    switch (m_step) {
    case Step::welcome:
        return;
    case Step::setup:
        return goToStep(Step::welcome);
    case Step::writingStyle:
        return goToStep(Step::setup);
    case Step::pushToTalk:
        return goToStep(Step::writingStyle);
    case Step::dictionary:
        return goToStep(Step::pushToTalk);
    }
}

void OnboardingWizard::goToNextStep()
{
    if (!canProceed()) return;
    switch (m_step) {
    case Step::welcome:
        return goToStep(Step::setup);
    case Step::setup:
        return goToStep(Step::writingStyle);
    case Step::writingStyle:
        return goToStep(Step::pushToTalk);
    case Step::pushToTalk:
        return goToStep(Step::dictionary);
    case Step::dictionary:
        // Nothing follows the last step; performPrimaryAction() finishes the wizard from there.
        return;
    }
}

// One button serves all steps: it moves on, and on the last step it finishes.
void OnboardingWizard::performPrimaryAction()
{
    if (m_step != Step::dictionary) return goToNextStep();
    // Needed here because this path does not go through goToNextStep(), which does its own check.
    if (!canProceed()) return;
    // The practice dictations' text is not the user's first real result.
    m_controller.clearTranscript();
    finishOnboarding();
}

void OnboardingWizard::finishOnboarding()
{
    // Unstored, the next start would show the wizard again: it stays, and the settings' problem says why.
    if (!m_settings.setValue(SettingsKey::hasCompletedOnboarding, true)) return;
    // Comes after completion has been stored. If that fails, the resume step is still there and
    // the next start returns to this point.
    m_settings.remove(SettingsKey::onboardingResumeStep, SettingsStore::Origin::program);
    Q_EMIT finished();
}

// A value that is not a known style is ignored, and the current choice stays.
void OnboardingWizard::selectWritingStyle(const QString &raw)
{
    const std::optional<WritingStyleLevel> style = writingStyleLevelFromRawValue(raw);
    if (!style) return;
    const Gating before = gating();
    // Compared before the assignment, as afterwards the two would be equal and the signal would
    // never be sent.
    const bool changed = m_selectedWritingStyle != style;
    m_selectedWritingStyle = style;
    // Written again even when unchanged: the pick is what makes the choice explicit.
    saveWritingStyleSelection(*style, m_settings);
    if (changed) Q_EMIT selectedWritingStyleChanged();
    publishGating(before);
}

// Takes the selection as the text field reports it. Start 11 with length 8 gives "Klarindo". A
// negative value makes it an empty selection at 0. A range past the end keeps its numbers but
// selects no text: the sentence has 38 characters, so start 35 with length 10 gives nothing.
void OnboardingWizard::setDictionarySelection(int start, int length)
{
    QString selected;
    if (start < 0 || length < 0) start = length = 0;
    // The sum is made in qsizetype, which on 64-bit platforms cannot overflow for two ints.
    if (length > 0 && qsizetype(start) + length <= m_dictionaryDemoText.size())
        selected = m_dictionaryDemoText.mid(start, length);
    if (start == m_dictionarySelectionStart && length == m_dictionarySelectionLength &&
        selected == m_dictionarySelectedText)
        return;
    m_dictionarySelectionStart = start;
    m_dictionarySelectionLength = length;
    m_dictionarySelectedText = selected;
    Q_EMIT dictionaryChanged();
}

void OnboardingWizard::dictionaryShortcutPressed()
{
    // The shortcut has no effect on the other steps or once the correction has been made.
    if (m_step != Step::dictionary || m_dictionaryDemoCompleted) return;
    if (isMisheardWord(m_dictionarySelectedText)) {
        m_dictionaryCorrectionIsOpen = true;
        // Each opening starts with an empty spelling, so an earlier attempt does not linger. The
        // test switch fills in the right name instead.
        m_dictionaryPreferredSpelling =
            m_environment.isSwitchOn(EnvironmentSwitch::uiTestOnboardingDictionaryTrigger) ? productName : QString();
        m_dictionaryPracticeMessage.clear();
    } else {
        // Also closes a correction that was open, because its selection no longer fits.
        m_dictionaryCorrectionIsOpen = false;
        m_dictionaryPracticeMessage = QStringLiteral("Selecteer eerst precies het woord ‘Klarindo’ in het voorbeeld.");
    }
    Q_EMIT dictionaryChanged();
}

// Turns the spelling into the corrected sentence and thereby opens the last step's finish button.
void OnboardingWizard::completeDictionaryPractice()
{
    const std::optional<QString> corrected =
        applyPracticeCorrection(m_dictionaryDemoText, m_dictionarySelectedText, m_dictionaryPreferredSpelling);
    // On failure only the message changes: selection, spelling and an open correction stay, so the
    // user can try again.
    if (!corrected) {
        m_dictionaryPracticeMessage =
            QStringLiteral("Vul de juiste spelling in en controleer of ‘Klarindo’ geselecteerd is.");
        Q_EMIT dictionaryChanged();
        return;
    }
    const Gating before = gating();
    m_dictionaryDemoText = *corrected;
    // The old range belongs to the sentence before the replacement, and a spelling of another
    // length shifts what follows, so the selection is dropped.
    m_dictionarySelectedText.clear();
    m_dictionarySelectionStart = 0;
    m_dictionarySelectionLength = 0;
    m_dictionaryCorrectionIsOpen = false;
    m_dictionaryDemoCompleted = true;
    m_dictionaryPracticeMessage.clear();
    Q_EMIT dictionaryChanged();
    publishGating(before);
}

// This and the two methods after it hand the request to the controller and change nothing in the
// wizard themselves.
void OnboardingWizard::useChordScheme()
{
    m_controller.useChordScheme();
}

void OnboardingWizard::performPermissionAction()
{
    m_controller.performPermissionAction();
}

void OnboardingWizard::retryModelInstallation()
{
    m_controller.ensureSpeechModelInstalled();
}

// Plays the dictionary practice up to the open correction when the test switch is on. It does
// nothing once there is a selection or the practice is completed, so a repeated call cannot
// disturb it.
void OnboardingWizard::startDictionaryTestFlow()
{
    if (!m_environment.isSwitchOn(EnvironmentSwitch::uiTestOnboardingDictionaryTrigger)) return;
    if (!m_dictionarySelectedText.isEmpty() || m_dictionaryDemoCompleted) return;
    // Waits for the event loop, then searches the sentence as it is by that time; if it was
    // corrected meanwhile the word is gone and the flow stops.
    QTimer::singleShot(0, this, [this] {
        const qsizetype at = m_dictionaryDemoText.indexOf(misheardWord, 0, Qt::CaseSensitive);
        if (at < 0) return;
        setDictionarySelection(int(at), int(misheardWord.size()));
        m_dictionaryPracticeMessage =
            QStringLiteral("Druk nu op %1 om de correctie te openen.").arg(ShortcutTexts::correctionShortcut());
        // setDictionarySelection() has sent its signal before the message was set, so the message
        // needs its own.
        Q_EMIT dictionaryChanged();
        // A second turn of the event loop, so that what the new selection set off can run before
        // the key press is registered.
        QTimer::singleShot(0, this, [this] {
            if (m_environment.isSwitchOn(EnvironmentSwitch::uiTestOnboardingDictionaryTrigger))
                m_controller.registerDictionaryShortcutPress();
        });
    });
}

void OnboardingWizard::practiceDelivered(const QString &text)
{
    // A dictation can arrive after the user has left the step; its text is then dropped.
    if (m_step != Step::pushToTalk) return;
    // Replaces whatever the field held: the newest dictation is the test.
    setPushToTalkText(text);
    // Asked for even when the new text equals the old and setPushToTalkText() has returned early.
    Q_EMIT practiceFieldFocusRequested();
}

} // namespace klarinto
