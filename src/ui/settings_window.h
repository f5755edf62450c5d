#pragma once
// The settings window: a window of its own with the settings form, its confirmation dialogs, the
// legal-document sheet and the personal-dictionary panel over it. Closing it only hides it.

#include "ui/models/settings_model.h"
#include "ui/sheet_presenter.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickView;

namespace klarinto {

class DictationController;
class KlarintoUpdater;

class SettingsWindow final : public QObject
{
    Q_OBJECT
public:
    // The size the window opens at: the 520 by 620 form and a 16-point margin on every side. The
    // user or a tiling desktop may make it any size down to smallestWindowSize; the form follows.
    static constexpr QSize contentSize{552, 652};
    static const QString title;

    // `dictionaryStore`: the personal dictionary the panel over the form edits.
    SettingsWindow(QQmlEngine &engine, std::unique_ptr<SettingsModel> model, KlarintoUpdater &updater,
                   QObject *dictionaryStore = nullptr, QObject *parent = nullptr);
    ~SettingsWindow() override;

    void showAndActivate();
    // Hides the window and whatever it had open over it.
    void close();
    bool isVisible() const;

    SettingsModel &model() const { return *m_model; }
    QQuickView *window() const { return m_window; }
    SheetPresenter &sheets() { return m_sheets; }

private:
    void followLegalDocument();

    std::unique_ptr<SettingsModel> m_model;
    SheetPresenter m_sheets;
    QPointer<QQuickView> m_window;
    bool m_replacingSheet = false;
    bool m_placed = false;
};

// Where the window opens: centred on the screen's free area, its title bar and content on it as
// far as they fit (the top first).
QPoint settingsWindowPosition(QSize window, QRect available);

// The window on the application's objects, with this build's web site, version and build number.
// `restartOnboarding` is the application's restart, which also closes this window; false when it could
// not be stored.
std::unique_ptr<SettingsWindow> makeSettingsWindow(QQmlEngine &engine, DictationController &controller,
                                                   PermissionManager &permissions, SettingsStore &settings,
                                                   KlarintoUpdater &updater, std::function<bool()> restartOnboarding);

} // namespace klarinto
