#pragma once

#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/dictation_status.h"
#include "ui/models/readiness.h"
#include "ui/models/shortcut_texts.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace klarinto {

class DictationController;

// The published values the menu-bar panel reads, taken at one moment.
struct MenuBarInputs {
    DictationStatus status = DictationStatus::idle;
    bool isHandsFreeListening = false;
    DictationShortcutScheme scheme = DictationShortcutScheme::function;
    QString holdKeyLabel;
    ReadinessInputs readiness;
    std::optional<QString> lastError;
    QString transcript;
    bool canRetryLastTranscription = false;
    bool canPasteLatestTranscript = false;
    bool canUndoLastInsertion = false;
    bool isGeneratingSmartPolish = false;
    std::optional<QString> smartPolishCandidate;
    std::optional<QString> smartPolishMessage;
    std::optional<QString> insertionMessage;
    bool isAwaitingPasteConfirmation = false;
    bool lastErrorIsRefusal = false;
    // The paste route's consent: refused, the panel offers to ask again beside what became of the
    // text.
    SyntheticKeysConsent pasteConsent = SyntheticKeysConsent::notNeeded;
};

// The shortcut as the session reaches it (the hands-free toggle alone under GNOME's Wayland).
ShortcutTexts menuBarShortcutTexts(const MenuBarInputs &inputs);
// The header's second line.
QString menuBarStatusLine(const MenuBarInputs &inputs);
// Why dictation cannot start yet, in the panel's words; absent when it can.
std::optional<QString> menuBarReadinessMessage(const ReadinessInputs &inputs);
// The lines that message leads to, to copy as they stand (sway's bindings); empty for none.
QString menuBarReadinessCopyLines(const ReadinessInputs &inputs);

// Everything the menu-bar panel shows and every action it offers. The panel binds to the
// properties and calls the invokables; the actions leave as signals that the application
// wires to the controller (bindMenuBarModel), so tests and the screenshot tool need none.
class MenuBarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(klarinto::dictation_status::DictationStatus status READ status NOTIFY changed)
    Q_PROPERTY(
        klarinto::dictation_shortcut_scheme::DictationShortcutScheme shortcutScheme READ shortcutScheme NOTIFY changed)
    Q_PROPERTY(QString holdKeyLabel READ holdKeyLabel NOTIFY changed)
    Q_PROPERTY(QStringList shortcutKeys READ shortcutKeys NOTIFY changed)
    Q_PROPERTY(QString shortcutSpokenLabel READ shortcutSpokenLabel NOTIFY changed)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY changed)
    Q_PROPERTY(bool showsProblem READ showsProblem NOTIFY changed)
    Q_PROPERTY(QString problemText READ problemText NOTIFY changed)
    Q_PROPERTY(bool showsRetryActions READ showsRetryActions NOTIFY changed)
    Q_PROPERTY(bool showsReadinessWarning READ showsReadinessWarning NOTIFY changed)
    Q_PROPERTY(QString readinessMessage READ readinessMessage NOTIFY changed)
    Q_PROPERTY(QString readinessCopyLines READ readinessCopyLines NOTIFY changed)
    Q_PROPERTY(bool showsLastText READ showsLastText NOTIFY changed)
    Q_PROPERTY(QString transcript READ transcript NOTIFY changed)
    Q_PROPERTY(bool showsPolishProgress READ showsPolishProgress NOTIFY changed)
    Q_PROPERTY(bool showsCandidate READ showsCandidate NOTIFY changed)
    Q_PROPERTY(QString candidate READ candidate NOTIFY changed)
    Q_PROPERTY(bool showsPolishMessage READ showsPolishMessage NOTIFY changed)
    Q_PROPERTY(QString polishMessage READ polishMessage NOTIFY changed)
    Q_PROPERTY(bool showsInsertionMessage READ showsInsertionMessage NOTIFY changed)
    Q_PROPERTY(QString insertionMessage READ insertionMessage NOTIFY changed)
    Q_PROPERTY(bool showsPasteAgain READ showsPasteAgain NOTIFY changed)
    Q_PROPERTY(bool showsUndo READ showsUndo NOTIFY changed)
    Q_PROPERTY(bool showsPasteConsentRequest READ showsPasteConsentRequest NOTIFY changed)
    Q_PROPERTY(bool showsStopDictation READ showsStopDictation NOTIFY changed)
public:
    using QObject::QObject;

    const MenuBarInputs &inputs() const { return m_inputs; }
    void setInputs(MenuBarInputs inputs);

    DictationStatus status() const { return m_inputs.status; }
    DictationShortcutScheme shortcutScheme() const { return m_inputs.scheme; }
    QString holdKeyLabel() const { return m_inputs.holdKeyLabel; }
    QStringList shortcutKeys() const { return menuBarShortcutTexts(m_inputs).startKeys(); }
    QString shortcutSpokenLabel() const { return menuBarShortcutTexts(m_inputs).spokenDictationShortcut(); }
    QString statusLine() const { return menuBarStatusLine(m_inputs); }
    bool showsProblem() const { return m_inputs.lastError.has_value(); }
    QString problemText() const { return m_inputs.lastError.value_or(QString()); }
    bool showsRetryActions() const { return showsProblem() && m_inputs.canRetryLastTranscription; }
    bool showsReadinessWarning() const { return !showsProblem() && menuBarReadinessMessage(m_inputs.readiness); }
    QString readinessMessage() const { return menuBarReadinessMessage(m_inputs.readiness).value_or(QString()); }
    QString readinessCopyLines() const
    {
        return showsReadinessWarning() ? menuBarReadinessCopyLines(m_inputs.readiness) : QString();
    }
    bool showsLastText() const { return !m_inputs.transcript.isEmpty(); }
    QString transcript() const { return m_inputs.transcript; }
    bool showsPolishProgress() const { return m_inputs.isGeneratingSmartPolish; }
    bool showsCandidate() const { return !m_inputs.isGeneratingSmartPolish && m_inputs.smartPolishCandidate; }
    QString candidate() const { return m_inputs.smartPolishCandidate.value_or(QString()); }
    bool showsPolishMessage() const { return m_inputs.smartPolishMessage.has_value(); }
    QString polishMessage() const { return m_inputs.smartPolishMessage.value_or(QString()); }
    // What became of the last text and of the last command on it (an undo that was refused says
    // why here); a failed dictation's reason is the problem shown above, not repeated.
    bool showsInsertionMessage() const
    {
        return m_inputs.insertionMessage.has_value() && m_inputs.insertionMessage != m_inputs.lastError;
    }
    QString insertionMessage() const { return m_inputs.insertionMessage.value_or(QString()); }
    bool showsPasteAgain() const { return m_inputs.canPasteLatestTranscript; }
    bool showsUndo() const { return m_inputs.canUndoLastInsertion; }
    // The desktop's consent dialog takes the focus: never offered while a dictation runs.
    bool showsPasteConsentRequest() const
    {
        return m_inputs.pasteConsent == SyntheticKeysConsent::refused && showsLastText() && !showsStopDictation();
    }
    bool showsStopDictation() const
    {
        return m_inputs.status == DictationStatus::listening || m_inputs.status == DictationStatus::processing;
    }

Q_SIGNALS:
    void changed();
    void retryRequested();
    void discardRecordingRequested();
    void openStatusWindowRequested();
    void copyCandidateRequested();
    void copyTranscriptRequested();
    void pasteAgainRequested();
    void pasteConsentRequested();
    void undoRequested();
    void hideTranscriptRequested();
    void termCorrectionRequested();
    void openSettingsRequested();
    void stopDictationRequested();
    // "Stop Klarinto"; the application's own quit answers it.
    void quitRequested();

private:
    MenuBarInputs m_inputs;
};

// Reads the controller's and the permission manager's published state into the inputs.
MenuBarInputs readMenuBarInputs(const DictationController &controller, const QString &holdKeyLabel);

// Keeps the model on the controller's state and carries its actions to the controller; the
// window actions (open the status window, the settings, quit) are the application's.
// "Kopieer" copies the controller's temporary recovery text, not the transcript shown.
void bindMenuBarModel(MenuBarModel &model, DictationController &controller, QString holdKeyLabel);

} // namespace klarinto
