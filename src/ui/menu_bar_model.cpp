/*
 * Turns the dictation controller's state into the texts and values of the menu-bar panel and
 * carries the panel's requests back to the controller. State flows one way: a change signal makes
 * the refresh in bindMenuBarModel read a whole new snapshot, which setInputs stores and publishes
 * with one signal. The text functions work on such a snapshot alone and never ask the controller,
 * so they give the same answer for the same inputs. Requests travel the other way as model
 * signals, and what they change comes back to the panel only through a later snapshot.
 */
#include "ui/menu_bar_model.h"

#include "dictation/dictation_controller.h"
#include "dictation/permission_manager.h"
#include "ui/models/shortcut_texts.h"
#include "ui/text_clipboard.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

namespace klarinto {

ShortcutTexts menuBarShortcutTexts(const MenuBarInputs &inputs)
{
    // Whether only the toggle works is derived here from the session and the listen-event
    // permission, not stored, so a permission change alters the shortcut texts with the next
    // snapshot.
    return {inputs.scheme, inputs.holdKeyLabel,
            ShortcutTexts::togglesOnlyIn(inputs.readiness.session, inputs.readiness.listenEventTrusted)};
}

QString menuBarStatusLine(const MenuBarInputs &inputs)
{
    switch (inputs.status) {
    case DictationStatus::idle:
        return inputs.readiness.isReadyForDictation() ? QStringLiteral("Klaar om te dicteren")
                                                      : QStringLiteral("Nog niet helemaal klaar");
    case DictationStatus::listening:
        // The plain text goes first because only hands-free listening needs to name the shortcut
        // that ends it.
        if (!inputs.isHandsFreeListening) return QStringLiteral("Luisteren");
        return QStringLiteral("Handsfree luisteren · %1 stopt").arg(menuBarShortcutTexts(inputs).handsFreeShortcut());
    case DictationStatus::processing:
        if (inputs.isAwaitingPasteConfirmation) return QStringLiteral("Wacht op je antwoord in de terminal");
        return QStringLiteral("Lokaal verwerken");
    case DictationStatus::completed:
        return QStringLiteral("Tekst ingevoegd");
    case DictationStatus::error:
        // A password field turned away on purpose: nothing needs repair.
        if (inputs.lastErrorIsRefusal) return QStringLiteral("Niet ingevoegd");
        return QStringLiteral("Herstel nodig");
    }
    // Each case above returns, so only a status without a case gets here and yields an empty line.
    return {};
}

QString menuBarReadinessCopyLines(const ReadinessInputs &inputs)
{
    // Tests the same first reason as menuBarReadinessMessage, so the lines never accompany a
    // message about something else: when another reason comes first, the result is empty even if
    // the bindings are unseen too.
    return firstReadinessReason(inputs) == ReadinessReason::desktopBindingsUnseen
               ? desktopBindingsUnseenLines(inputs.session)
               : QString();
}

std::optional<QString> menuBarReadinessMessage(const ReadinessInputs &inputs)
{
    const std::optional<ReadinessReason> reason = firstReadinessReason(inputs);
    // The absent value matters, not just an empty text: showsReadinessWarning tests whether there
    // is a message at all.
    if (!reason) return std::nullopt;
    // The panel shares onboarding's texts and adds the one for a shortcut that did not start.
    if (*reason == ReadinessReason::shortcutNotRunning || *reason == ReadinessReason::desktopBindingsUnseen)
        return statusLineText(*reason, inputs.session);
    return onboardingReadinessMessage(*reason, inputs.session);
}

void MenuBarModel::setInputs(MenuBarInputs inputs)
{
    // Stored before the signal, since the getters that answer it read m_inputs. There is no
    // comparison with the old inputs, so equal inputs also notify.
    m_inputs = std::move(inputs);
    Q_EMIT changed();
}

namespace {
// The model shows a block when its optional holds a value. An empty text kept as a value would
// make showsProblem true, giving a blank problem and suppressing the readiness warning.
std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty()) return std::nullopt;
    return text;
}
} // namespace

MenuBarInputs readMenuBarInputs(const DictationController &controller, const QString &holdKeyLabel)
{
    MenuBarInputs inputs;
    inputs.status = controller.status();
    inputs.isHandsFreeListening = controller.isHandsFreeListening();
    inputs.scheme = controller.dictationShortcutScheme();
    inputs.holdKeyLabel = holdKeyLabel;
    inputs.readiness = readReadiness(controller);
    // The controller publishes "no message" as the empty text.
    inputs.lastError = nonEmpty(controller.lastError());
    // Stays a plain text: showsLastText tests it for emptiness itself.
    inputs.transcript = controller.transcript();
    inputs.canRetryLastTranscription = controller.canRetryLastTranscription();
    inputs.canPasteLatestTranscript = controller.canPasteLatestTranscript();
    inputs.canUndoLastInsertion = controller.canUndoLastInsertion();
    inputs.isGeneratingSmartPolish = controller.isGeneratingSmartPolish();
    inputs.smartPolishCandidate = nonEmpty(controller.smartPolishCandidate());
    inputs.smartPolishMessage = nonEmpty(controller.smartPolishMessage());
    inputs.insertionMessage = nonEmpty(controller.insertionMessage());
    inputs.isAwaitingPasteConfirmation = controller.isAwaitingPasteConfirmation();
    inputs.lastErrorIsRefusal = controller.lastErrorIsRefusal();
    inputs.pasteConsent = controller.permissionManager().syntheticKeysConsent();
    return inputs;
}

void bindMenuBarModel(MenuBarModel &model, DictationController &controller, QString holdKeyLabel)
{
    // The label is captured by value and stays fixed for this binding, while the controller is
    // captured by reference. Bind a pair once: a second call would connect everything again, and
    // one undo request would then reach the controller twice.
    const QPointer<MenuBarModel> target(&model);
    const auto refresh = [target, &controller, holdKeyLabel] {
        if (target) target->setInputs(readMenuBarInputs(controller, holdKeyLabel));
    };
    // A new field in MenuBarInputs needs its change signal in this list, or the panel keeps the
    // old value until some other signal fires. The loop works because the listed signals share one
    // pointer type.
    for (auto signal :
         {&DictationController::statusChanged, &DictationController::lastErrorChanged,
          &DictationController::transcriptChanged, &DictationController::smartPolishCandidateChanged,
          &DictationController::smartPolishMessageChanged, &DictationController::isGeneratingSmartPolishChanged,
          &DictationController::hotkeyIsRunningChanged, &DictationController::isHandsFreeListeningChanged,
          &DictationController::canUndoLastInsertionChanged, &DictationController::canPasteLatestTranscriptChanged,
          &DictationController::canRetryLastTranscriptionChanged, &DictationController::dictationShortcutSchemeChanged,
          &DictationController::whisperModelStateChanged, &DictationController::insertionMessageChanged,
          &DictationController::isAwaitingPasteConfirmationChanged, &DictationController::lastErrorIsRefusalChanged,
          &DictationController::desktopCommandArrivedChanged})
        QObject::connect(&controller, signal, &model, refresh);
    PermissionManager &permissions = controller.permissionManager();
    for (auto signal : {&PermissionManager::microphoneStatusChanged, &PermissionManager::accessibilityTrustedChanged,
                        &PermissionManager::listenEventTrustedChanged, &PermissionManager::syntheticKeysConsentChanged})
        QObject::connect(&permissions, signal, &model, refresh);
    // The connections report only later changes; without this first read the model would show its
    // defaults until one came.
    refresh();

    QObject::connect(&model, &MenuBarModel::retryRequested, &controller, &DictationController::retryLastTranscription);
    // The call returns a coroutine task, so it goes through QCoro::connect with an empty
    // continuation; the outcome is not used here.
    QObject::connect(&model, &MenuBarModel::discardRecordingRequested, &controller,
                     [&controller] { QCoro::connect(controller.discardKeptRecording(), &controller, [] {}); });
    QObject::connect(&model, &MenuBarModel::pasteAgainRequested, &controller,
                     [&controller] { QCoro::connect(controller.pasteLatestTranscript(), &controller, [] {}); });
    QObject::connect(&model, &MenuBarModel::pasteConsentRequested, &permissions, [&permissions] {
        QCoro::connect(permissions.requestSyntheticKeysConsent(), &permissions, [] {});
    });
    QObject::connect(&model, &MenuBarModel::copyCandidateRequested, &controller,
                     &DictationController::copySmartPolishCandidate);
    QObject::connect(&model, &MenuBarModel::copyTranscriptRequested, &controller, [&controller] {
        const std::optional<QString> &text = controller.temporaryTranscriptRecovery().text;
        // Without a recovery text the clipboard stays as it was and no message claims a copy.
        if (!text) return;
        copyPlainText(*text);
        controller.showInsertionMessage(QStringLiteral("Transcriptie gekopieerd. Plak met Ctrl-V."));
    });
    QObject::connect(&model, &MenuBarModel::undoRequested, &controller, &DictationController::undoLastInsertion);
    QObject::connect(&model, &MenuBarModel::hideTranscriptRequested, &controller,
                     &DictationController::clearTranscript);
    QObject::connect(&model, &MenuBarModel::stopDictationRequested, &controller, &DictationController::stopDictation);
}

} // namespace klarinto
