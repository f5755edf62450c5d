/*
 * Reduces the state of the permissions, the speech model and the shortcut route to the first thing
 * that keeps dictation from starting, and words it in Dutch for the user. readReadiness copies
 * that state into a ReadinessInputs, firstSetupReason and firstReadinessReason pick at most one
 * ReadinessReason from it, and readinessFix and the text functions turn the reason into an action
 * or a sentence. The order of the tests is the order in which the user is led through the steps.
 * Nothing is kept between calls, so a caller takes a new snapshot whenever a source has changed.
 */
#include "ui/models/readiness.h"

#include "dictation/dictation_controller.h"
#include "ui/models/manual_help.h"

namespace klarinto {

// Returns the first grant that is absent, in the fixed order in which the user is asked. With the
// microphone authorized but accessibility and the shortcut both absent, the answer is
// accessibility; the shortcut comes up once that is given. The result is empty exactly when
// permissionsGranted() is true, so a new permission has to be added to both.
std::optional<MissingPermission> ReadinessInputs::nextMissingPermission() const
{
    if (!microphoneAuthorized()) return MissingPermission::microphone;
    if (!accessibilityTrusted) return MissingPermission::accessibility;
    if (!shortcutGranted()) return MissingPermission::inputMonitoring;
    return std::nullopt;
}

bool ReadinessInputs::isReadyForDictation() const
{
    // Tests whether the optional holds a reason, not the reason's value: microphone is the first
    // enumerator, with value 0, and still counts as a reason. Readiness has no rule of its own
    // here, so it cannot drift from the reason that is shown.
    return !firstReadinessReason(*this);
}

// Gathers the fields from the controller and from its permission manager in one go, so that later
// tests on the result all see the same values. A field left out here would silently keep its
// default from ReadinessInputs and be judged by that.
ReadinessInputs readReadiness(const DictationController &controller)
{
    const PermissionManager &permissions = controller.permissionManager();
    ReadinessInputs inputs;
    inputs.microphoneStatus = permissions.microphoneStatus();
    inputs.accessibilityTrusted = permissions.accessibilityTrusted();
    inputs.listenEventTrusted = permissions.listenEventTrusted();
    inputs.modelState = controller.whisperModelState();
    inputs.hotkeyIsRunning = controller.hotkeyIsRunning();
    inputs.desktopCommandArrived = controller.desktopCommandArrived();
    inputs.session = permissions.desktopSession();
    inputs.scheme = controller.dictationShortcutScheme();
    return inputs;
}

// Checks the grants before the model: with the microphone refused and the model failed, the reason
// is microphone. Empty means that every grant is given and the model is ready, the same condition
// as isSetupReady().
std::optional<ReadinessReason> firstSetupReason(const ReadinessInputs &inputs)
{
    if (const std::optional<MissingPermission> missing = inputs.nextMissingPermission()) {
        switch (*missing) {
        case MissingPermission::microphone:
            return ReadinessReason::microphone;
        case MissingPermission::accessibility:
            return ReadinessReason::accessibility;
        case MissingPermission::inputMonitoring:
            // One missing permission has two reasons, because the way out differs: under Wayland
            // the shortcut portal is asked, under X11 the listener itself lacks access.
            return inputs.session.wayland ? ReadinessReason::shortcutPortal : ReadinessReason::inputMonitoring;
        }
    }
    switch (inputs.modelState.kind) {
    case WhisperModelState::Case::notInstalled:
    case WhisperModelState::Case::downloading:
        return ReadinessReason::modelPreparing;
    case WhisperModelState::Case::preparing:
        return ReadinessReason::modelStarting;
    case WhisperModelState::Case::failed:
        return ReadinessReason::modelFailed;
    // The one state that blocks nothing; it leaves the switch for the empty result below.
    case WhisperModelState::Case::ready:
        break;
    }
    return std::nullopt;
}

// Adds the shortcut's own reasons after those of the setup step. It returns shortcutNotRunning
// under the same conditions that make hotkeyNeedsRecovery() true, so a change to one has to be
// made in the other.
std::optional<ReadinessReason> firstReadinessReason(const ReadinessInputs &inputs)
{
    if (const std::optional<ReadinessReason> reason = firstSetupReason(inputs)) return reason;
    // Comes before the two tests on the shortcut route: while the scheme is a lone hold key under
    // Wayland, choosing a chord is the first step, whatever the desktop's bindings or the listener
    // report.
    if (inputs.holdKeyNeedsChord()) return ReadinessReason::holdKeyNeedsChord;
    if (inputs.desktopBindingsUnseen()) return ReadinessReason::desktopBindingsUnseen;
    // A listener that is not running is no obstacle where the desktop runs the commands. Under
    // Wayland with no listen grant required or given, desktopCommandArrived true and
    // hotkeyIsRunning false, no test applies and dictation is ready.
    if (!inputs.hotkeyIsRunning && !inputs.shortcutsThroughDesktopBindings())
        return ReadinessReason::shortcutNotRunning;
    return std::nullopt;
}

// Maps each reason to one fix; the four permission reasons share one, since the guided action
// works out for itself which step is next. The switch has no default, so a compiler that checks
// enum switches can point out a reason that was added without a fix.
ReadinessFix readinessFix(ReadinessReason reason)
{
    switch (reason) {
    case ReadinessReason::microphone:
    case ReadinessReason::accessibility:
    case ReadinessReason::inputMonitoring:
    case ReadinessReason::shortcutPortal:
        return ReadinessFix::guidedPermissionAction;
    case ReadinessReason::modelPreparing:
    case ReadinessReason::modelStarting:
        return ReadinessFix::waitForModel;
    case ReadinessReason::modelFailed:
        return ReadinessFix::retryModelInstallation;
    case ReadinessReason::holdKeyNeedsChord:
        return ReadinessFix::useChordScheme;
    case ReadinessReason::desktopBindingsUnseen:
        return ReadinessFix::bindInDesktop;
    case ReadinessReason::shortcutNotRunning:
        return ReadinessFix::recoverHotkey;
    }
    // Reached by no named reason; it gives a function that must return a value a fix that asks
    // nothing of the user.
    return ReadinessFix::waitForModel;
}

namespace {

// Needs both conditions: a GNOME session without the shortcut portal is false here, and its user
// makes the bindings by hand instead.
bool gnomePortal(const DesktopSession &session)
{
    return session.family == DesktopFamily::gnome && session.shortcutPortal;
}

} // namespace

QString onboardingReadinessMessage(ReadinessReason reason, const DesktopSession &session)
{
    switch (reason) {
    case ReadinessReason::microphone:
        return QStringLiteral("Sta microfoontoegang toe om je spraak lokaal te verwerken.");
    case ReadinessReason::accessibility:
        return QStringLiteral("Zet Toegankelijkheid aan voor de sneltoets en tekstinvoer.");
    case ReadinessReason::inputMonitoring:
        return QStringLiteral("Gebruik een X11-sessie, zodat Klarinto de wereldwijde sneltoets kan horen.");
    case ReadinessReason::shortcutPortal:
        if (gnomePortal(session)) return QStringLiteral("GNOME heeft de sneltoetsen van Klarinto nog niet vastgelegd.");
        // Every portal session that is not GNOME gets the Plasma text, so another desktop with a
        // portal would need a branch of its own before this line.
        return QStringLiteral("KDE Plasma heeft de sneltoetsen van Klarinto nog niet vastgelegd.");
    case ReadinessReason::modelPreparing:
        return QStringLiteral("De lokale spraakherkenning wordt voorbereid. Dit kan enkele minuten duren.");
    case ReadinessReason::modelStarting:
        return QStringLiteral("Het model staat al op deze computer. Klarinto start het volledig lokaal; er wordt "
                              "niets opnieuw gedownload. Dit kan een paar minuten duren.");
    case ReadinessReason::modelFailed:
        return QStringLiteral("De installatie van de lokale spraakherkenning is niet gelukt.");
    case ReadinessReason::holdKeyNeedsChord:
        return QStringLiteral("Onder Wayland werkt alleen een toetscombinatie zoals Ctrl+Alt+V, geen losse houdtoets.");
    // Neither reason comes out of firstSetupReason, so they give an empty string here;
    // statusLineText words both itself before it turns to this function.
    case ReadinessReason::desktopBindingsUnseen:
    case ReadinessReason::shortcutNotRunning:
        break;
    }
    return {};
}

// Takes out the two reasons for which onboardingReadinessMessage returns nothing and passes the
// rest on, so that both views use the same sentences.
QString statusLineText(ReadinessReason reason, const DesktopSession &session)
{
    if (reason == ReadinessReason::shortcutNotRunning)
        return QStringLiteral("De sneltoets kon niet starten. Klik op ‘Herstel sneltoets’ om hem opnieuw te starten.");
    if (reason == ReadinessReason::desktopBindingsUnseen) return desktopBindingsUnseenText(session);
    return onboardingReadinessMessage(reason, session);
}

QString desktopBindingsUnseenText(const DesktopSession &session)
{
    switch (session.family) {
    case DesktopFamily::gnome:
        return QStringLiteral("GNOME heeft nog geen sneltoets aan Klarinto doorgegeven. Open Instellingen › "
                              "Toetsenbord › Sneltoetsen bekijken en aanpassen › Aangepaste sneltoetsen en voeg een "
                              "sneltoets toe met de opdracht klarinto --toggle-hands-free en de toetsen "
                              "Ctrl+Alt+spatie.");
    case DesktopFamily::wlroots:
        // Ends in a colon because the lines from desktopBindingsUnseenLines are to follow it; the
        // two functions must keep treating the same desktop family this way.
        return QStringLiteral("Sway heeft nog geen sneltoets aan Klarinto doorgegeven. Zet deze regels onderaan in "
                              "~/.config/sway/config en laad de configuratie opnieuw met Super+Shift+C:");
    case DesktopFamily::kde:
    case DesktopFamily::other:
        break;
    }
    // Plasma and unknown desktops end up here, with steps that name no menu of a particular
    // desktop.
    return QStringLiteral("Je desktop heeft nog geen sneltoets aan Klarinto doorgegeven. Maak in de instellingen van "
                          "je desktop een eigen sneltoets, zoals Ctrl+Alt+spatie, die de opdracht klarinto "
                          "--toggle-hands-free uitvoert.");
}

QString desktopBindingsUnseenLines(const DesktopSession &session)
{
    return session.family == DesktopFamily::wlroots ? wlrootsBindingLines() : QString();
}

QString desktopBindingsUnseenHint(const DesktopSession &session)
{
    switch (session.family) {
    case DesktopFamily::gnome:
        return QStringLiteral("Maak eerst de sneltoets Ctrl+Alt+spatie in Instellingen › Toetsenbord");
    case DesktopFamily::wlroots:
        return QStringLiteral("Zet eerst de sneltoetsen in je sway-configuratie");
    case DesktopFamily::kde:
    case DesktopFamily::other:
        break;
    }
    return QStringLiteral("Maak eerst een sneltoets in de instellingen van je desktop");
}

// Carries no full stop, because setupBlockedActionMessage appends one to make a sentence of it.
QString shortcutPortalUnboundHint(const DesktopSession &session)
{
    if (gnomePortal(session)) return QStringLiteral("Vraag eerst de sneltoetsen aan bij GNOME");
    return QStringLiteral("Vraag eerst de sneltoetsen aan bij KDE Plasma");
}

QString setupBlockedActionMessage(ReadinessReason reason, const DesktopSession &session)
{
    switch (reason) {
    case ReadinessReason::microphone:
        return QStringLiteral("Sta eerst microfoontoegang toe.");
    case ReadinessReason::accessibility:
        return QStringLiteral("Zet Toegankelijkheid aan en start apps die al openstonden zo nodig opnieuw.");
    case ReadinessReason::inputMonitoring:
        return QStringLiteral("Gebruik een X11-sessie, zodat Klarinto de sneltoets kan horen.");
    case ReadinessReason::shortcutPortal:
        return shortcutPortalUnboundHint(session) + QLatin1Char('.');
    case ReadinessReason::modelPreparing:
        return QStringLiteral("Even geduld: lokale spraakherkenning wordt voorbereid.");
    case ReadinessReason::modelStarting:
        return QStringLiteral("Even geduld: de lokale spraakherkenning wordt gestart.");
    case ReadinessReason::modelFailed:
        return QStringLiteral("De lokale spraakherkenning is niet klaar. Probeer de installatie opnieuw.");
    // These three come from firstReadinessReason after the setup step is complete, so they have no
    // footer text there.
    case ReadinessReason::holdKeyNeedsChord:
    case ReadinessReason::desktopBindingsUnseen:
    case ReadinessReason::shortcutNotRunning:
        break;
    }
    return {};
}

QString permissionStepHint(MissingPermission permission, const DesktopSession &session)
{
    switch (permission) {
    case MissingPermission::microphone:
        return QStringLiteral("We vragen eerst microfoontoegang.");
    case MissingPermission::accessibility:
        return QStringLiteral("Zet daarna Toegankelijkheid aan. Programma’s die al openstonden, moet je misschien "
                              "opnieuw starten.");
    case MissingPermission::inputMonitoring:
        // Under Wayland only a shortcut portal is a grant to ask for (listenEventRequired).
        if (gnomePortal(session))
            return QStringLiteral(
                "Vraag daarna de sneltoetsen aan; GNOME vraagt je dan ze toe te voegen voor Klarinto.");
        // Has to follow the GNOME test: a GNOME portal session is under Wayland too and would
        // otherwise be told about Plasma. What is left after this line is X11, where the session
        // is chosen at login.
        if (session.wayland)
            return QStringLiteral("Vraag daarna de sneltoetsen aan; KDE Plasma legt ze dan vast voor Klarinto.");
        return QStringLiteral("Kies daarna bij het aanmelden een X11-sessie, zoals ‘GNOME op Xorg’ of "
                              "‘Plasma (X11)’.");
    }
    return {};
}

QString chordSchemeButtonTitle()
{
    return QStringLiteral("Gebruik Ctrl+Alt+V");
}

// Fills a presentation per consent state. asksForAction and buttonTitle are set together in
// notAsked and refused, and left out together elsewhere, so a button never appears without a
// title.
PasteConsentPresentation pasteConsentPresentation(SyntheticKeysConsent consent)
{
    PasteConsentPresentation p;
    const QString route = QStringLiteral("Waar Klarinto niet rechtstreeks kan invoegen, plakt het je tekst met "
                                         "Ctrl+V. ");
    switch (consent) {
    case SyntheticKeysConsent::notNeeded:
        // Returns before shown is set, so the result equals a default-constructed presentation and
        // the view shows nothing.
        return p;
    case SyntheticKeysConsent::granted:
        p.granted = true;
        p.title = QStringLiteral("Plakken in andere apps toegestaan");
        p.detail = route + QStringLiteral("Je desktop heeft dat voor deze sessie toegestaan.");
        break;
    case SyntheticKeysConsent::notAsked:
        p.asksForAction = true;
        p.title = QStringLiteral("Plakken in andere apps vraagt je toestemming");
        p.detail = route + QStringLiteral("Daarvoor vraagt je desktop eerst toestemming voor bediening op afstand; "
                                          "sta die toe in het venster dat opent.");
        p.buttonTitle = QStringLiteral("Vraag toestemming");
        break;
    case SyntheticKeysConsent::refused:
        p.asksForAction = true;
        p.title = QStringLiteral("Plakken in andere apps niet toegestaan");
        p.detail = QStringLiteral("Je desktop gaf geen toestemming voor bediening op afstand. Klarinto voegt je tekst "
                                  "dan alleen rechtstreeks in; waar dat niet kan, blijft je tekst behouden.");
        p.buttonTitle = QStringLiteral("Vraag opnieuw");
        break;
    // Gives an explanation without a button, since asking again cannot help on a desktop that
    // accepts no synthetic keys.
    case SyntheticKeysConsent::unavailable:
        p.title = QStringLiteral("Plakken in andere apps niet beschikbaar");
        p.detail = QStringLiteral("Deze desktop laat Klarinto geen toetsen sturen, dus plakken in andere apps is hier "
                                  "niet beschikbaar. Klarinto voegt je tekst rechtstreeks in waar dat kan; anders "
                                  "blijft je tekst behouden.");
        break;
    }
    // Set once for all states that left the switch by break; a new state is therefore shown unless
    // it returns early.
    p.shown = true;
    return p;
}

QString overlayUnavailableNotice()
{
    return QStringLiteral("Zonder XWayland toont Klarinto tijdens het dicteren geen balk onder in het scherm: een "
                          "Wayland-venster zou je toetsenbord overnemen. Het pictogram in de systeembalk laat zien "
                          "wat Klarinto doet.");
}

} // namespace klarinto
