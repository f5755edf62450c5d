#pragma once

#include "writing/personal_dictionary.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QQuickWindow;

namespace klarinto {

class DictationController;
class SheetPresenter;

// What the sheet does to the rest of the program; a sheet without them (the screenshot tool's)
// applies nothing.
struct TermCorrectionActions {
    std::function<bool(const QString &heard, const QString &preferred, PersonalDictionaryCategory category)>
        applyToRecoveryText;
    std::function<bool(const QString &heard, const QString &preferred, PersonalDictionaryCategory category)>
        learnCorrection;
    std::function<void(const QString &message)> showInsertionMessage;
};

// The sheet that corrects one word of the last transcript, once or also for every later
// dictation. It only ever touches the temporary recovery text and the personal dictionary, never
// another program's text. Each opening builds a new one, so fields start empty.
class TermCorrectionSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sheet's presenter")
    Q_PROPERTY(QString heardAs READ heardAs WRITE setHeardAs NOTIFY changed)
    Q_PROPERTY(QString preferredSpelling READ preferredSpelling WRITE setPreferredSpelling NOTIFY changed)
    Q_PROPERTY(int categoryIndex READ categoryIndex WRITE setCategoryIndex NOTIFY changed)
    Q_PROPERTY(QStringList categoryTitles READ categoryTitles CONSTANT)
    Q_PROPERTY(bool canApplyCorrection READ canApplyCorrection NOTIFY changed)
    Q_PROPERTY(bool hasValidationMessage READ hasValidationMessage NOTIFY changed)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY changed)
public:
    static const QString notInRecoveryTextMessage;
    static const QString rememberedMessage;

    explicit TermCorrectionSheetModel(TermCorrectionActions actions = {}, QObject *parent = nullptr);

    QString heardAs() const { return m_heardAs; }
    void setHeardAs(const QString &text);
    QString preferredSpelling() const { return m_preferredSpelling; }
    void setPreferredSpelling(const QString &text);
    PersonalDictionaryCategory category() const { return m_category; }
    int categoryIndex() const;
    void setCategoryIndex(int index);
    QStringList categoryTitles() const;
    // The controller's transcript as last published; a transcript of spaces counts as present.
    void setTranscript(const QString &transcript);

    bool canApplyCorrection() const;
    bool hasValidationMessage() const { return m_validationMessage.has_value(); }
    QString validationMessage() const { return m_validationMessage.value_or(QString()); }

    // "Alleen nu", "Altijd lokaal onthouden" and "Annuleer".
    Q_INVOKABLE void applyOnce();
    Q_INVOKABLE void applyAndRemember();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void changed();
    // The presentation should end.
    void dismissRequested();

private:
    bool applyToRecoveryText();
    void fail();

    TermCorrectionActions m_actions;
    QString m_transcript;
    QString m_heardAs;
    QString m_preferredSpelling;
    PersonalDictionaryCategory m_category = PersonalDictionaryCategory::term;
    std::optional<QString> m_validationMessage;
};

// The controller's correction of its recovery text, its personal dictionary's learning and its
// message line.
TermCorrectionActions termCorrectionActions(DictationController &controller);
// Keeps the sheet's enabled rule on the controller's transcript while the sheet is open.
void bindTermCorrectionSheet(TermCorrectionSheetModel &sheet, DictationController &controller);

// Opens a fresh sheet over `host` (the menu-bar panel or the main window) on the controller.
void presentTermCorrectionSheet(SheetPresenter &presenter, QQuickWindow *host, DictationController &controller);

} // namespace klarinto
