#pragma once

#include "app/klarinto_app_delegate.h"

#include <QPointer>

#include <memory>

class QQmlApplicationEngine;
#include <QQuickWindow>

namespace klarinto {

// The main window as a QML window; the views reach the controller, the permission manager and the
// window closures through the context properties "dictationController", "permissionManager" and
// "appDelegate".
class QmlMainWindow final : public MainWindowHost
{
public:
    explicit QmlMainWindow(KlarintoAppDelegate &delegate);
    ~QmlMainWindow() override;

    void setContentSize(QSize size) override;
    void setMinimumContentSize(QSize size) override;
    void center() override;
    void showAndActivate() override;
    void hide() override;
    bool isVisible() const override;
    void rebuildContent() override;

    QQuickWindow *window() const { return m_window; }

private:
    void load();

    KlarintoAppDelegate &m_delegate;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

} // namespace klarinto
