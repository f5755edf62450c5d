#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace klarinto {

class DictationController;
class SheetPresenter;

// Puts the term-correction sheet over the window this item sits in while `presented` is true, so a
// view can present it from one flag of its own. The sheet's own dismissal ("Annuleer", a finished
// correction, closing its window) ends the presentation and reports `dismissed`; the view clears its
// flag there. Without a controller (previews, view tests) the sheet applies nothing.
class TermCorrectionSheetHost : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // The DictationController the sheet corrects the recovery text of.
    Q_PROPERTY(QObject *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool presented READ presented WRITE setPresented NOTIFY presentedChanged)
    // The sheet's root item while it is shown.
    Q_PROPERTY(QQuickItem *sheet READ sheet NOTIFY presentedChanged)
public:
    explicit TermCorrectionSheetHost(QQuickItem *parent = nullptr);
    ~TermCorrectionSheetHost() override;

    QObject *controller() const { return m_controller; }
    void setController(QObject *controller);
    bool presented() const { return m_presented; }
    void setPresented(bool presented);
    QQuickItem *sheet() const;

Q_SIGNALS:
    void controllerChanged();
    void presentedChanged();
    void dismissed();

protected:
    void componentComplete() override;

private:
    void present();
    void presenterDismissed();

    QPointer<QObject> m_controller;
    bool m_presented = false;
    bool m_presenting = false;
    std::unique_ptr<SheetPresenter> m_presenter;
};

} // namespace klarinto
