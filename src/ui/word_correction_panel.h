#pragma once

#include "writing/personal_dictionary.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QQuickView;

namespace klarinto {

class DictationController;
class WindowFocus;

// The selected word the panel corrects, as the controller published it.
struct WordCorrectionRequest {
    QUuid id;
    QString selectedText;
    bool operator==(const WordCorrectionRequest &) const = default;
};

// What the panel asks of the controller.
struct WordCorrectionActions {
    // Stores the spelling (as typed) and starts replacing the selection; false when refused.
    std::function<bool(const QString &spelling, PersonalDictionaryCategory category)> save;
    std::function<void()> dismiss;
};

// The small panel of the word-correction shortcut: a form for the selected word, or a card that
// says why no correction could be opened. Its form state lives as long as the panel and starts
// over for every new request (another id), not when the panel hides.
class WordCorrectionPanelModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the panel's controller")
    Q_PROPERTY(bool showsForm READ showsForm NOTIFY changed)
    Q_PROPERTY(bool showsMessage READ showsMessage NOTIFY changed)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString preferredSpelling READ preferredSpelling WRITE setPreferredSpelling NOTIFY changed)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY changed)
    Q_PROPERTY(QStringList categoryTitles READ categoryTitles CONSTANT)
    Q_PROPERTY(bool showsValidationError READ showsValidationError NOTIFY changed)
    Q_PROPERTY(QString hintText READ hintText NOTIFY changed)
    Q_PROPERTY(QString retryInstruction READ retryInstruction CONSTANT)
    Q_PROPERTY(int cardWidth READ cardWidth NOTIFY changed)
public:
    static const QString validationErrorText;
    static const QString hint;

    explicit WordCorrectionPanelModel(WordCorrectionActions actions = {}, QObject *parent = nullptr);

    // One emission of the controller's request and message; an empty message is none.
    void setPresentation(const std::optional<WordCorrectionRequest> &request, const QString &message);
    // The panel is on screen while there is a request or a message.
    bool wanted() const { return m_request.has_value() || !m_message.isEmpty(); }

    bool showsForm() const { return m_request.has_value(); }
    bool showsMessage() const { return !m_request && !m_message.isEmpty(); }
    QString selectedText() const { return m_request ? m_request->selectedText : QString(); }
    QString message() const { return m_message; }
    QString preferredSpelling() const { return m_preferredSpelling; }
    void setPreferredSpelling(const QString &text);
    PersonalDictionaryCategory category() const { return m_category; }
    int categoryIndex() const;
    void setCategoryIndex(int index);
    QStringList categoryTitles() const;
    bool showsValidationError() const { return m_showsValidationError; }
    QString hintText() const { return m_showsValidationError ? validationErrorText : hint; }
    QString retryInstruction() const;
    int cardWidth() const { return showsForm() ? 440 : 360; }

    // "Vervang en onthoud" (also Return) and "Annuleer"/"Sluit".
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();

private:
    void resetForm();
    void setShowsValidationError(bool shows);

    WordCorrectionActions m_actions;
    std::optional<WordCorrectionRequest> m_request;
    QString m_message;
    QString m_preferredSpelling;
    PersonalDictionaryCategory m_category = PersonalDictionaryCategory::term;
    bool m_showsValidationError = false;
};

// Shows the panel in the middle of the screen under the pointer while the model wants it. The
// panel takes the keyboard from the program in front (the user types the spelling there) and,
// when it hides while it still holds the keyboard, hands it back to the window that had it.
class WordCorrectionPanelController : public QObject
{
    Q_OBJECT
public:
    // `composites` says at each showing whether the desktop draws see-through windows; without a
    // compositor the window is cut to the card, so no black frame shows around it.
    WordCorrectionPanelController(QQmlEngine &engine, WindowFocus &focus, WordCorrectionActions actions,
                                  std::function<bool()> composites = {}, QObject *parent = nullptr);
    ~WordCorrectionPanelController() override;

    WordCorrectionPanelModel &model() { return m_model; }
    QQuickView *window() const { return m_window; }

    // One emission of the controller's request and message.
    void updateCorrectionPresentation(const std::optional<WordCorrectionRequest> &request, const QString &message);

private:
    void showPanel();
    void hidePanel();
    void fitWindow();
    void cutToCard();

    WindowFocus &m_focus;
    std::function<bool()> m_composites;
    WordCorrectionPanelModel m_model;
    QPointer<QQuickView> m_window;
    // The window that held the keyboard when the panel took it.
    std::optional<quint64> m_previousFocus;
};

WordCorrectionActions wordCorrectionActions(DictationController &controller);
// Keeps the panel on the controller's published request and message.
void bindWordCorrectionPanel(WordCorrectionPanelController &panel, DictationController &controller);

} // namespace klarinto
