#pragma once

#include "app/klarinto_app_delegate.h"

#include <QPointer>

#include <memory>

class QQmlApplicationEngine;
#include <QQuickWindow>

namespace klarinto {

class Clock;
class Environment;
class KlarintoUpdater;
class MainWindowModel;
class SettingsStore;

// The main window as a QML window over one MainWindowModel (context property "mainWindowModel");
// the views reach the controller, the permission manager and the window's actions through the
// context properties "dictationController", "permissionManager", "appDelegate" and "klarintoUpdater"
// (the update component, or null).
class QmlMainWindow final : public MainWindowHost
{
public:
    QmlMainWindow(KlarintoAppDelegate &delegate, SettingsStore &settings, const Environment &environment, Clock &clock,
                  KlarintoUpdater *updater);
    ~QmlMainWindow() override;

    void setContentSize(QSize size) override;
    void setMinimumContentSize(QSize size) override;
    void center() override;
    void showAndActivate() override;
    void hide() override;
    bool isVisible() const override;
    void rebuildContent() override;

    QQuickWindow *window() const { return m_window; }
    MainWindowModel &model() const { return *m_model; }

private:
    void load();

    KlarintoAppDelegate &m_delegate;
    KlarintoUpdater *m_updater;
    std::unique_ptr<MainWindowModel> m_model;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

} // namespace klarinto
