// Renders every view with made-up published state to PNG files, so that a person can look at
// them without dictating. Run it under an X server (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include "layout_check.h"
#include "scenes.h"

#include "ui/bundled_assets.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace klarinto;

namespace {

// The animations' clock: it moves only when the tool moves it. Every picture shows the views with
// their animations run to the end, however busy the machine was while it waited, so that a check
// of the picture comes to the same verdict every time.
class SceneAnimationClock final : public QAnimationDriver
{
public:
    void step(qint64 ms)
    {
        m_elapsed += ms;
        if (isRunning()) advance();
    }
    qint64 elapsed() const override { return m_elapsed; }

private:
    qint64 m_elapsed = 0;
};

// Far past the longest entry animation of any view; endless ones go on from wherever they are.
constexpr qint64 animationsDoneMs = 60000;
// Rounds of rendering and moving the clock on before the picture is taken as it is: endless
// animations (a wave that breathes, a turning spinner) never come to rest.
constexpr int settleRounds = 8;

// Where every item of the scene lies and how it shows: what an animation still running, or one that
// a late layout has just started, would move.
void addLayoutFingerprint(const QQuickItem *item, QByteArray &out)
{
    const auto add = [&out](qreal value) { out += QByteArray::number(qRound(value * 4)) + ','; };
    add(item->x());
    add(item->y());
    add(item->width());
    add(item->height());
    add(item->opacity());
    add(item->scale());
    out += item->isVisible() ? '+' : '-';
    if (item->inherits("QQuickFlickable")) {
        add(item->property("contentX").toReal());
        add(item->property("contentY").toReal());
    }
    out += '(';
    for (const QQuickItem *child : item->childItems()) addLayoutFingerprint(child, out);
    out += ')';
}

QByteArray layoutFingerprint(const QQuickWindow &window)
{
    QByteArray out;
    addLayoutFingerprint(window.contentItem(), out);
    return out;
}

struct Rendering {
    bool rendered = false;
    QStringList faults;
};

// Renders one scene to a PNG; with `check`, also looks the scene over and lists what is wrong with
// it.
Rendering render(QQmlEngine &engine, SceneAnimationClock &clock, const Scene &scene, const QDir &out, bool check)
{
    QQuickView view(&engine, nullptr);
    view.setColor(scene.background);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setInitialProperties(scene.properties);
    view.setSource(scene.url);
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        for (const auto &error : view.errors()) std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return {};
    }
    if (scene.prepare) scene.prepare(view.rootObject());
    view.show();
    // Let bindings settle, fonts load and entry animations finish before the picture. A view that
    // grows late (a history loaded in the background, delegates made over several frames) resizes
    // its window a moment later; on a busy machine that runs late too, so the picture also waits
    // until the window and its content fit the root and the root has kept its size for a while.
    const auto rootSize = [&view] {
        const QQuickItem *root = view.rootObject();
        return QSize(qRound(root->width()), qRound(root->height()));
    };
    // The window's content item follows a resize only when the window's resize event comes.
    const auto contentSize = [&view] {
        const QQuickItem *content = view.contentItem();
        return QSize(qRound(content->width()), qRound(content->height()));
    };
    // Lists make their rows over several frames; half-made rows sit on top of each other.
    const auto incubating = [&engine] {
        const QQmlIncubationController *incubation = engine.incubationController();
        return incubation && incubation->incubatingObjectCount() > 0;
    };
    // The animations' time runs along with the waiting.
    const auto settleFor = [&](int settleMs, int quietMs) {
        QElapsedTimer settle;
        settle.start();
        QElapsedTimer unchanged;
        unchanged.start();
        QSize lastSize = rootSize();
        while (settle.elapsed() < settleMs + 5000) {
            const QSize size = rootSize();
            if (size != lastSize) {
                lastSize = size;
                unchanged.restart();
            } else if (settle.elapsed() >= settleMs && size == view.size() && size == contentSize() && !incubating() &&
                       unchanged.elapsed() >= quietMs) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.step(20);
        }
    };
    settleFor(scene.settleMs, 300);
    // Layouts place their items when a frame is drawn, and a Behavior animates what they move
    // from there, so an animation may start as late as the picture itself. Each round draws the
    // scene and then jumps the clock past the end of every animation; the scene has settled once a
    // round moved nothing, however late and in whichever order the machine got to its work.
    QImage image;
    QByteArray before = layoutFingerprint(view);
    for (int round = 0; round < settleRounds; ++round) {
        image = view.grabWindow();
        clock.step(animationsDoneMs);
        settleFor(0, 100);
        const QByteArray after = layoutFingerprint(view);
        if (after == before && round > 0) break;
        before = after;
    }
    image = view.grabWindow();
    const QString path = out.filePath(scene.name + QStringLiteral(".png"));
    if (!image.save(path)) return {};
    QTextStream(stdout) << path << '\n';
    Rendering rendering{true, {}};
    if (check) rendering.faults = checkLayout(view.contentItem(), image);
    return rendering;
}

// QT_SCALE_FACTOR has to be in place before the application starts.
void applyScaleOption(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--scale") == 0) qputenv("QT_SCALE_FACTOR", argv[i + 1]);
}

} // namespace

int main(int argc, char **argv)
{
    // The software renderer draws the same pictures on every X server and without one.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    applyScaleOption(argc, argv);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the views of Klarinto to PNG files."));
    parser.addHelpOption();
    QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the pictures."),
                                 QStringLiteral("folder"), QStringLiteral("screenshots"));
    QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("Render only scenes whose name holds this."),
                                  QStringLiteral("text"));
    QCommandLineOption scaleOption(QStringLiteral("scale"),
                                   QStringLiteral("Render at this scale factor, as a HiDPI screen would (2)."),
                                   QStringLiteral("factor"));
    QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Also look each scene over: items outside their window or card, overlapping siblings, "
                       "cut-off text, text with too little contrast. Exits with 1 when any is found."));
    QCommandLineOption repeatOption(
        QStringLiteral("repeat"),
        QStringLiteral("Render each scene this many times; with --check, a scene whose verdict differs between "
                       "its renderings fails as well."),
        QStringLiteral("times"), QStringLiteral("1"));
    parser.addOption(outOption);
    parser.addOption(onlyOption);
    parser.addOption(scaleOption);
    parser.addOption(checkOption);
    parser.addOption(repeatOption);
    parser.process(app);

    QDir out(parser.value(outOption));
    if (!out.mkpath(QStringLiteral("."))) return 1;
    const int repeat = std::max(1, parser.value(repeatOption).toInt());
    const bool check = parser.isSet(checkOption);
    SceneAnimationClock clock;
    clock.install();
    QQmlEngine engine;
    prepareEngine(engine);
    SceneState state;
    int failures = 0;
    for (const Scene &scene : makeScenes(state)) {
        if (parser.isSet(onlyOption) && !scene.name.contains(parser.value(onlyOption))) continue;
        std::optional<Rendering> first;
        bool right = true;
        for (int time = 0; time < repeat && right; ++time) {
            const Rendering rendering = render(engine, clock, scene, out, check);
            right = rendering.rendered;
            if (!first) {
                first = rendering;
                for (const QString &fault : rendering.faults)
                    std::fprintf(stderr, "%s: %s\n", qPrintable(scene.name), qPrintable(fault));
                right = right && rendering.faults.isEmpty();
            } else if (rendering.faults != first->faults) {
                // The same scene judged otherwise a second time: a picture was taken while the
                // scene still moved.
                std::fprintf(stderr, "%s: rendering %d differs from the first: %s\n", qPrintable(scene.name), time + 1,
                             qPrintable(rendering.faults.isEmpty() ? QStringLiteral("no faults")
                                                                   : rendering.faults.join(QStringLiteral("; "))));
                right = false;
            }
        }
        if (!right) {
            std::fprintf(stderr, "%s: not rendered or not right\n", qPrintable(scene.name));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
