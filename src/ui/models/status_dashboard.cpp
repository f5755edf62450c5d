/*
 * Turns one set of inputs into everything the dashboard shows: headline, recovery step, cards and
 * shortcut bar. `statusDashboardState` first works on its own copies of the shortcuts and the
 * readiness inputs, so that texts and judgement agree on session and scheme. It then fills the
 * state from top to bottom, and later blocks overwrite texts that earlier ones set, so their order
 * matters. The two bar functions supply the default hint and its accessibility text. An early
 * return near the end leaves the key fields unfilled while a Wayland session has no shortcut
 * granted.
 */
#include "ui/models/status_dashboard.h"

namespace klarinto {

QString shortcutBarHint(DictationStatus status, bool isHandsFreeListening, const ShortcutTexts &shortcuts)
{
    switch (status) {
    case DictationStatus::idle:
        // Comes before the scheme test, because the scheme can still be `function` here. The chord
        // has no side word to lower, so the plain form fits inside the sentence.
        if (shortcuts.togglesOnly)
            return QStringLiteral("Druk %1 om handsfree te starten en te stoppen").arg(shortcuts.handsFreeShortcut());
        // Both values go into one `arg` call, which substitutes them in a single pass: a label
        // that itself held "%2" would not be expanded. With "Rechter Ctrl" the hint reads "Houd
        // rechter Ctrl vast voor normaal · druk rechter Ctrl-spatie voor handsfree".
        if (shortcuts.scheme == DictationShortcutScheme::function)
            return QStringLiteral("Houd %1 vast voor normaal · druk %2 voor handsfree")
                .arg(shortcuts.dictationShortcutInSentence(), shortcuts.handsFreeShortcutInSentence());
        return QStringLiteral("Houd vast voor normaal · druk om handsfree te starten/stoppen");
    case DictationStatus::listening:
        if (isHandsFreeListening) return QStringLiteral("Handsfree actief · druk opnieuw om te stoppen");
        // Singular for the lone hold key, plural for the three keys of the chord.
        return shortcuts.holdsOneKey() ? QStringLiteral("Normaal actief · laat de toets los om te stoppen")
                                       : QStringLiteral("Normaal actief · laat de toetsen los om te stoppen");
    case DictationStatus::processing:
        return QStringLiteral("Je woorden worden lokaal verwerkt");
    case DictationStatus::completed:
        return QStringLiteral("Tekst ingevoegd");
    case DictationStatus::error:
        return QStringLiteral("Herstel nodig");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added status.
    return {};
}

QString shortcutBarAccessibilitySummary(DictationStatus status, bool isHandsFreeListening,
                                        const ShortcutTexts &shortcuts)
{
    const QString handsFree = QStringLiteral("Handsfree: druk %1 om te starten en nogmaals om te stoppen.")
                                  .arg(shortcuts.spokenHandsFreeShortcutInSentence());
    // `+` binds tighter than `?:`, so the held-shortcut sentence is joined to the hands-free one,
    // and a toggle-only session gets the hands-free sentence alone.
    QString summary = shortcuts.togglesOnly ? handsFree
                                            : QStringLiteral("Normaal dicteren: houd %1 ingedrukt. ")
                                                      .arg(shortcuts.spokenDictationShortcutInSentence()) +
                                                  handsFree;
    // Each addition starts with a space because it is appended to a finished sentence; idle adds
    // nothing.
    switch (status) {
    case DictationStatus::idle:
        break;
    case DictationStatus::listening:
        if (isHandsFreeListening)
            summary += QStringLiteral(" Handsfree is actief. Druk %1 om te stoppen.")
                           .arg(shortcuts.spokenHandsFreeShortcutInSentence());
        else
            summary += QStringLiteral(" Normaal dicteren is actief. Laat %1 los om te stoppen.")
                           .arg(shortcuts.spokenDictationShortcutInSentence());
        break;
    case DictationStatus::processing:
        summary += QStringLiteral(" Je woorden worden lokaal verwerkt.");
        break;
    case DictationStatus::completed:
        summary += QStringLiteral(" Tekst ingevoegd.");
        break;
    case DictationStatus::error:
        summary += QStringLiteral(" Herstel nodig.");
        break;
    }
    return summary;
}

QString updateBannerDetail(const QString &displayVersion)
{
    return QStringLiteral("Klarinto ") + displayVersion + QStringLiteral(" staat klaar.");
}

StatusDashboardState statusDashboardState(const StatusInputs &inputs)
{
    StatusDashboardState state;
    ShortcutTexts shortcuts = inputs.shortcuts;
    // Recomputed from the session, overwriting whatever the caller's copy held. Texts below must
    // use this local `shortcuts`, not `inputs.shortcuts`, or they could name a held key that has
    // no route.
    shortcuts.togglesOnly = ShortcutTexts::togglesOnlyIn(inputs.readiness.session, inputs.readiness.listenEventTrusted);
    state.status = inputs.status;
    state.scheme = inputs.shortcuts.scheme;
    state.isHandsFreeListening = inputs.isHandsFreeListening;
    // The scheme the dashboard shows is the one readiness judges.
    ReadinessInputs readiness = inputs.readiness;
    // Without this, a different scheme in `inputs.readiness` could give a reason that does not fit
    // the shortcut on screen.
    readiness.scheme = inputs.shortcuts.scheme;
    const std::optional<ReadinessReason> reason = firstReadinessReason(readiness);
    const std::optional<MissingPermission> missing = readiness.nextMissingPermission();
    const bool isError = inputs.status == DictationStatus::error;

    state.showsReadinessCard = reason.has_value();
    if (reason) {
        state.statusHeadline =
            isError ? QStringLiteral("Er is iets dat aandacht vraagt") : QStringLiteral("Klarinto is nog niet klaar");
        // An error outranks an active hands-free dictation, which in turn outranks the general
        // advice, so someone who is dictating is still told how to stop.
        if (isError)
            state.statusGuidance = QStringLiteral("Je laatste bruikbare resultaat blijft beschikbaar voor herstel.");
        else if (inputs.isHandsFreeListening)
            state.statusGuidance = QStringLiteral("Handsfree actief. Druk %1 om te stoppen en je tekst in te voegen.")
                                       .arg(shortcuts.handsFreeShortcut());
        else
            state.statusGuidance = QStringLiteral("Controleer de onderdelen hieronder voordat je gaat dicteren.");
        state.statusLineText = statusLineText(*reason, inputs.readiness.session);
        if (*reason == ReadinessReason::desktopBindingsUnseen)
            state.statusLineCopyLines = desktopBindingsUnseenLines(inputs.readiness.session);
        // Only one recovery is offered, in this order: a missing permission, the chord scheme,
        // then restarting the hotkey. With a permission missing and the hotkey down, the button is
        // the permission's. A reason that fits none of them keeps the default recovery and leaves
        // hint and button title empty.
        if (missing) {
            state.recovery = StatusDashboardState::Recovery::permission;
            state.recoveryHint = permissionStepHint(*missing, inputs.readiness.session);
            state.recoveryButtonTitle = inputs.permissionActionTitle;
        } else if (*reason == ReadinessReason::holdKeyNeedsChord) {
            state.recovery = StatusDashboardState::Recovery::chordScheme;
            state.recoveryHint = QStringLiteral("Kies Ctrl+Alt+V om te dicteren en Ctrl+Alt+spatie voor handsfree; "
                                                "Klarinto start de sneltoetsen dan opnieuw.");
            state.recoveryButtonTitle = chordSchemeButtonTitle();
        } else if (readiness.hotkeyNeedsRecovery()) {
            state.recovery = StatusDashboardState::Recovery::hotkey;
            state.recoveryHint =
                QStringLiteral("De sneltoets is niet actief. Klarinto probeert hem opnieuw te starten.");
            state.recoveryButtonTitle = QStringLiteral("Herstel sneltoets");
        }
    }

    // An empty result means there is nothing to show, and the card stays off. The comparison
    // inside is also false when `reason` is empty, so the status line is replaced only for a
    // failed model.
    if (const auto presentation = localAISetupPresentation(inputs.readiness.modelState, inputs.downloadProgress)) {
        state.showsLocalSpeechCard = true;
        state.localSpeech = *presentation;
        // The local speech card below tells the failure and its cause, once: the status line says
        // what to do.
        if (reason == ReadinessReason::modelFailed)
            state.statusLineText =
                QStringLiteral("Probeer de installatie van de lokale spraakherkenning hieronder opnieuw.");
    }

    // The permissions card says what the program needs; the step hint and the guided button stand
    // once on the screen, in the readiness card above it.
    state.showsPermissionsCard = missing.has_value();
    // Filled whether or not the card shows; `showsPermissionsCard` alone decides that.
    state.permissionsCardDetail =
        inputs.readiness.session.wayland
            ? QStringLiteral("Klarinto heeft de microfoon, toegankelijkheid en de sneltoetsen van je desktop nodig "
                             "voor de sneltoets en tekstinvoer.")
            : QStringLiteral("Klarinto heeft de microfoon, toegankelijkheid en een X11-sessie nodig voor de sneltoets "
                             "en tekstinvoer.");

    state.pasteConsent = pasteConsentPresentation(inputs.pasteConsent);
    state.showsPasteConsentCard = state.pasteConsent.asksForAction;
    // The card stays visible during a dictation and only the request is withheld, since asking
    // opens a dialog that takes the focus from the text being dictated into.
    state.offersPasteConsentRequest = state.showsPasteConsentCard && inputs.status != DictationStatus::listening &&
                                      inputs.status != DictationStatus::processing;
    if (inputs.readiness.session.wayland && !inputs.readiness.session.x11Display)
        state.overlayNotice = overlayUnavailableNotice();

    // A refusal is no fault: no help card, no settings to check. The panel and the overlay say why.
    state.showsErrorCard = !inputs.lastError.isEmpty() && !inputs.lastErrorIsRefusal;
    // Copied even when the error card is hidden, so a refusal's text still reaches the state.
    state.lastError = inputs.lastError;
    state.offersRetry = inputs.canRetryLastTranscription;

    // A refusal is no fault either in the bar: it ends the dictation as any other outcome does.
    const DictationStatus barStatus =
        inputs.lastErrorIsRefusal && inputs.status == DictationStatus::error ? DictationStatus::idle : inputs.status;
    // After a refusal with status `error`, `barStatus` is idle: the bar explains how to start
    // again instead of saying "Herstel nodig". `state.status` still holds `error`, so the two can
    // differ on purpose.
    state.shortcutBarHint = shortcutBarHint(barStatus, inputs.isHandsFreeListening, shortcuts);
    state.shortcutBarAccessibilitySummary =
        shortcutBarAccessibilitySummary(barStatus, inputs.isHandsFreeListening, shortcuts);
    // No binding of the desktop has reached the program yet: the bar promises no key, it says what
    // to bind.
    if (readiness.desktopBindingsUnseen() && barStatus == DictationStatus::idle) {
        state.shortcutBarHint = desktopBindingsUnseenHint(inputs.readiness.session);
        // May be empty; the newline is then left out so the summary does not end in a blank line.
        const QString lines = desktopBindingsUnseenLines(inputs.readiness.session);
        state.shortcutBarAccessibilitySummary =
            desktopBindingsUnseenText(inputs.readiness.session) + (lines.isEmpty() ? QString() : u'\n' + lines);
    }
    // The desktop's shortcut portal has not bound the chords yet: no key shows as if it fired; the
    // bar says what to do first.
    if (inputs.readiness.session.wayland && !inputs.readiness.shortcutGranted()) {
        // Only the idle texts are replaced. A dictation that is listening or processing, or has
        // just ended, keeps the text for its own status.
        if (barStatus == DictationStatus::idle) {
            state.shortcutBarHint = shortcutPortalUnboundHint(inputs.readiness.session);
            state.shortcutBarAccessibilitySummary =
                statusLineText(ReadinessReason::shortcutPortal, inputs.readiness.session) + u' ' +
                setupBlockedActionMessage(ReadinessReason::shortcutPortal, inputs.readiness.session);
        }
        // Outside the idle test, so the key fields stay empty in every status while the shortcut
        // is not granted. A new field that does not depend on the keys belongs above this return,
        // or it will be missing in this case.
        return state;
    }
    state.dictationKeys = shortcuts.dictationKeys();
    state.handsFreeKeys = shortcuts.handsFreeKeys();
    // The pill's keys and its spoken label switch together: under `togglesOnly`, `dictationKeys`
    // is empty, while these two give Ctrl, Alt, spatie and "Ctrl Alt spatie".
    state.shortcutPillKeys = shortcuts.startKeys();
    state.shortcutPillSpokenLabel = shortcuts.spokenDictationShortcut();
    return state;
}

} // namespace klarinto
