// Renders every view with made-up published state to PNG files, so that a person can look at
// them without dictating. Run it under an X server (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include "scenes.h"

#include "ui/bundled_assets.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTextStream>

#include <cstdio>

using namespace klarinto;

namespace {

bool render(QQmlEngine &engine, const Scene &scene, const QDir &out)
{
    QQuickView view(&engine, nullptr);
    view.setColor(scene.background);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setInitialProperties(scene.properties);
    view.setSource(scene.url);
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        for (const auto &error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return false;
    }
    if (scene.prepare) scene.prepare(view.rootObject());
    view.show();
    // Let bindings settle, fonts load and entry animations finish before the picture.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < scene.settleMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QImage image = view.grabWindow();
    const QString path = out.filePath(scene.name + QStringLiteral(".png"));
    if (!image.save(path)) return false;
    QTextStream(stdout) << path << '\n';
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The software renderer draws the same pictures on every X server and without one.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the views of Klarinto to PNG files."));
    parser.addHelpOption();
    QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                                 QStringLiteral("folder"), QStringLiteral("screenshots"));
    QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("Render only scenes whose name holds this."),
                                  QStringLiteral("text"));
    parser.addOption(outOption);
    parser.addOption(onlyOption);
    parser.process(app);

    QDir out(parser.value(outOption));
    if (!out.mkpath(QStringLiteral("."))) return 1;
    QQmlEngine engine;
    prepareEngine(engine);
    SceneState state;
    int failures = 0;
    for (const Scene &scene : makeScenes(state)) {
        if (parser.isSet(onlyOption) && !scene.name.contains(parser.value(onlyOption))) continue;
        if (!render(engine, scene, out)) {
            std::fprintf(stderr, "could not render %s\n", qPrintable(scene.name));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
