/*
 * Backs a form that replaces a misheard word in the controller's recovery text and, on request,
 * also teaches the pair to the personal dictionary. presentTermCorrectionSheet builds a model,
 * binds it to the controller's transcript and hands it to the presenter. The view writes its
 * fields through the setters, and the apply methods pass them on through the callbacks in
 * TermCorrectionActions. Success ends in dismissRequested; a refusal leaves the sheet open with a
 * validation message.
 */
#include "ui/term_correction_sheet.h"

#include "dictation/dictation_controller.h"
#include "ui/sheet_presenter.h"
#include "writing/personal_dictionary_store.h"
#include "writing/text_kit.h"

#include <QPointer>
#include <QQuickItem>

namespace klarinto {

const QString TermCorrectionSheetModel::notInRecoveryTextMessage =
    QStringLiteral("Deze vorm staat niet in de tijdelijke hersteltekst. Controleer ‘Klarinto schreef’.");
// Says what the sheet's own explanation promises: the rule holds for the dictations to come.
const QString TermCorrectionSheetModel::rememberedMessage =
    QStringLiteral("Voor deze keer toegepast en lokaal onthouden voor volgende dictaties.");

TermCorrectionSheetModel::TermCorrectionSheetModel(TermCorrectionActions actions, QObject *parent)
    : QObject(parent), m_actions(std::move(actions))
{}

void TermCorrectionSheetModel::setHeardAs(const QString &text)
{
    if (text == m_heardAs) return;
    m_heardAs = text;
    Q_EMIT changed();
}

void TermCorrectionSheetModel::setPreferredSpelling(const QString &text)
{
    if (text == m_preferredSpelling) return;
    m_preferredSpelling = text;
    Q_EMIT changed();
}

// Counts in the order of kAllPersonalDictionaryCategories, which categoryTitles follows too, so an
// index and its title belong to the same category.
int TermCorrectionSheetModel::categoryIndex() const
{
    return int(std::find(kAllPersonalDictionaryCategories.begin(), kAllPersonalDictionaryCategories.end(), m_category) -
               kAllPersonalDictionaryCategories.begin());
}

void TermCorrectionSheetModel::setCategoryIndex(int index)
{
    // Both -1 and the list's own size are ignored and leave the choice as it was, which keeps the
    // array access below in bounds.
    if (index < 0 || index >= int(kAllPersonalDictionaryCategories.size())) return;
    const PersonalDictionaryCategory category = kAllPersonalDictionaryCategories[size_t(index)];
    if (category == m_category) return;
    m_category = category;
    Q_EMIT changed();
}

QStringList TermCorrectionSheetModel::categoryTitles() const
{
    QStringList titles;
    for (const PersonalDictionaryCategory category : kAllPersonalDictionaryCategories) titles << title(category);
    return titles;
}

void TermCorrectionSheetModel::setTranscript(const QString &transcript)
{
    if (transcript == m_transcript) return;
    m_transcript = transcript;
    Q_EMIT changed();
}

// Fields holding only spaces count as empty. Both apply methods check this again themselves, so
// calling them too early does nothing.
bool TermCorrectionSheetModel::canApplyCorrection() const
{
    return !m_transcript.isEmpty() && !text::trimmed(m_heardAs).isEmpty() &&
           !text::trimmed(m_preferredSpelling).isEmpty();
}

bool TermCorrectionSheetModel::applyToRecoveryText()
{
    // The texts go as typed: the controller decides how it matches them.
    return m_actions.applyToRecoveryText && m_actions.applyToRecoveryText(m_heardAs, m_preferredSpelling, m_category);
}

void TermCorrectionSheetModel::fail()
{
    // The message text is the same each time, so only its first appearance changes what the view
    // reads.
    const bool wasShown = m_validationMessage.has_value();
    m_validationMessage = notInRecoveryTextMessage;
    if (!wasShown) Q_EMIT changed();
}

void TermCorrectionSheetModel::applyOnce()
{
    if (!canApplyCorrection()) return;
    if (!applyToRecoveryText()) return fail();
    Q_EMIT dismissRequested();
}

void TermCorrectionSheetModel::applyAndRemember()
{
    if (!canApplyCorrection()) return;
    if (!applyToRecoveryText()) return fail();
    // Learning comes after the text correction, so a pair that the recovery text refused is never
    // stored. An unset callback counts as a refusal.
    if (!m_actions.learnCorrection || !m_actions.learnCorrection(m_heardAs, m_preferredSpelling, m_category))
        return fail();
    if (m_actions.showInsertionMessage) m_actions.showInsertionMessage(rememberedMessage);
    Q_EMIT dismissRequested();
}

void TermCorrectionSheetModel::cancel()
{
    Q_EMIT dismissRequested();
}

TermCorrectionActions termCorrectionActions(DictationController &controller)
{
    // The callbacks hold a guarded pointer, so they may outlive the controller: both corrections
    // then return false and the message goes nowhere.
    const QPointer<DictationController> target(&controller);
    TermCorrectionActions actions;
    actions.applyToRecoveryText = [target](const QString &heard, const QString &preferred,
                                           PersonalDictionaryCategory category) {
        return target && target->applyCorrectionToRecoveryText(heard, preferred, category);
    };
    actions.learnCorrection = [target](const QString &heard, const QString &preferred,
                                       PersonalDictionaryCategory category) {
        return target && target->personalDictionaryStore().learnCorrection(heard, preferred, category);
    };
    actions.showInsertionMessage = [target](const QString &message) {
        if (target) target->showInsertionMessage(message);
    };
    return actions;
}

void bindTermCorrectionSheet(TermCorrectionSheetModel &sheet, DictationController &controller)
{
    const QPointer<TermCorrectionSheetModel> target(&sheet);
    const auto refresh = [target, &controller] {
        if (target) target->setTranscript(controller.transcript());
    };
    // With the sheet as context object the connection ends when either side is destroyed, so a
    // signal never runs refresh with a dangling controller reference.
    QObject::connect(&controller, &DictationController::transcriptChanged, &sheet, refresh);
    // The signal reports later changes only; without this first call the transcript would stay
    // empty, and canApplyCorrection false, until the next one.
    refresh();
}

void presentTermCorrectionSheet(SheetPresenter &presenter, QQuickWindow *host, DictationController &controller)
{
    // Made without a parent, because the item that is to own it exists only once present has
    // succeeded; on failure it must be deleted here.
    auto *sheet = new TermCorrectionSheetModel(termCorrectionActions(controller));
    bindTermCorrectionSheet(*sheet, controller);
    if (!presenter.present(host, QUrl(QStringLiteral("qrc:/Klarinto/TermCorrectionSheet.qml")),
                           {{QStringLiteral("model"), QVariant::fromValue(sheet)}},
                           QStringLiteral("Herstel een verkeerd woord"))) {
        delete sheet;
        return;
    }
    // The model lives exactly as long as the sheet that shows it.
    sheet->setParent(presenter.sheet());
}

} // namespace klarinto
