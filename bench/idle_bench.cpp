// The real program at rest, as a user leaves it between dictations: for each state (in the tray
// alone, its main window shown with the keyboard and behind another program, minimised, closed
// again, the tray panel open) it sits idle for a while and its own /proc figures give the time
// its threads took on a CPU and how often they were woken, summed over all its threads. Once with
// an empty history (the empty states show) and once with a history.
//
//   scripts/desktop-session.sh build/bench/idle_bench [--seconds 30] [--settle 5] [--history none|some|both]
//   scripts/wayland-session.sh kwin build/bench/idle_bench
//
// The program draws as it would on the user's desktop: the graphics it picks by itself (the
// throw-away desktops have no GPU: Mesa's software renderer), unless QT_QUICK_BACKEND is set.
// Targets: hidden or minimised at most 1 wake-up a second and 0.1 % of a core; shown idle and the
// tray panel open at most 5 % of a core.

#include "history/dictation_history_store.h"
#include "platform/cpu_rendering.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "process_use.h"
#include "program_home.h"
#include "status_notifier.h"
#include "support/task_wait.h"
#include "x11_windows.h"

#include <QGuiApplication>
#include <QThread>
#include <QTimeZone>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace klarinto;
using namespace klarinto::testing;

namespace {

struct Options {
    int seconds = 30;
    int settle = 5;
    std::vector<bool> histories{false, true};
};

struct Target {
    double cpuPercent;
    std::optional<double> wakeupsPerSecond;
};
const Target atRest{0.1, 1.0};
const Target onScreen{5.0, std::nullopt};

struct Row {
    QString history;
    QString state;
    Target target{};
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    std::vector<ThreadUse> busiest;
    bool reached = true;
    bool held() const
    {
        return reached && cpuPercent <= target.cpuPercent &&
               (!target.wakeupsPerSecond || wakeupsPerSecond <= *target.wakeupsPerSecond);
    }
};

QString firstLine(const QString &file, const QByteArray &key)
{
    const QByteArray contents = procFile(file);
    for (const QByteArray &line : contents.split('\n'))
        if (line.startsWith(key)) return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return {};
}

QString sessionName()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return QStringLiteral("Wayland (%1, the program on XWayland)")
            .arg(desktop.isEmpty() ? qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR") : desktop);
    return QStringLiteral("X11");
}

// What draws the program's windows: OpenGL on this display as a context of this process names it,
// and whether the program's Qt Quick draws over it (its render thread) or in software.
QString rendererOf(qint64 pid)
{
    const std::optional<QByteArray> renderer = openGlRenderer();
    bool renderThread = false;
    for (const auto &[tid, thread] : processUse(pid)) renderThread = renderThread || thread.name == "QSGRenderThread";
    return QStringLiteral("OpenGL here: %1; the program draws %2")
        .arg(renderer ? QString::fromUtf8(*renderer) : QStringLiteral("none"),
             renderThread ? QStringLiteral("over OpenGL (a render thread)")
                          : QStringLiteral("in Qt Quick's software renderer (no render thread)"));
}

void writeHistory(const ProgramHome &home)
{
    KeychainHistoryEncryptionKeyStore::Options options;
    options.lockFilePath = home.programFolder() + QStringLiteral("/history-key.lock");
    DictationHistoryStore store(std::make_shared<KeychainHistoryEncryptionKeyStore>(options),
                                home.programFolder() + QLatin1Char('/') +
                                    QLatin1String(DictationHistoryStore::historyFileName));
    QList<DictationHistoryRecord> records;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const char *texts[] = {"Goedemorgen allemaal, de vergadering begint om tien uur.",
                           "Kun je de stukken voor donderdag nog even nakijken?",
                           "De nieuwe fietsenstalling bij het station is open.",
                           "Bedankt voor je snelle antwoord, ik kom er morgen op terug."};
    int minutes = 5;
    for (const char *text : texts) {
        records.append(DictationHistoryRecord::make(
            QUuid::createUuid(), now.addSecs(-60 * minutes), QString::fromUtf8(text), 4,
            DictationTargetApp{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Teksteditor")}));
        minutes += 40;
    }
    if (!test::waitOn(store.saveHistory(records, false))) std::fprintf(stderr, "the history could not be written\n");
}

// The program left alone: its threads' use over `seconds`, while this process only sleeps.
Row measure(qint64 pid, const QString &history, const QString &state, Target target, const Options &options,
            bool reached)
{
    Row row;
    row.history = history;
    row.state = state;
    row.target = target;
    row.reached = reached;
    if (!reached) return row;
    QThread::sleep(options.settle);
    const ProcessUse before = processUse(pid);
    QElapsedTimer span;
    span.start();
    QThread::sleep(options.seconds);
    const ProcessUse after = processUse(pid);
    const double seconds = span.nsecsElapsed() / 1e9;
    const UseBetween used = useBetween(before, after);
    row.cpuPercent = 100.0 * double(used.cpuNanoseconds) / 1e9 / seconds;
    row.wakeupsPerSecond = double(used.wakeups) / seconds;
    row.busiest = used.threads;
    return row;
}

std::optional<xcb_window_t> programWindow(X11Windows &windows, qint64 pid, const std::function<bool(QRect)> &fits)
{
    return windows.find([&](xcb_window_t window) {
        return windows.cardinal(window, "_NET_WM_PID") == std::uint32_t(pid) && windows.isViewable(window) &&
               fits(windows.geometry(window));
    });
}

std::vector<Row> runWith(bool withHistory, const Options &options, QString &renderer)
{
    const QString history = withHistory ? QStringLiteral("history") : QStringLiteral("none");
    std::vector<Row> rows;
    ProgramHome home;
    if (withHistory) writeHistory(home);
    StatusNotifierHost host;
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    Child program(QStringLiteral(KLARINTO_PROGRAM), {}, environment);
    const qint64 pid = program.pid();
    std::optional<NotifierItem> item;
    const bool ready = waitUntil([&] { return (item = registeredItem(pid)).has_value(); }, 60000);
    // Where the desktop offers no route for a shortcut (sway's) the status says so instead.
    if (ready &&
        !waitUntil([&] { return toolTipTitle(*item) == QStringLiteral("Klarinto · Klaar om te dicteren"); }, 120000))
        std::fprintf(stderr, "the program's status: %s\n", qPrintable(toolTipTitle(*item)));
    if (!ready) std::fprintf(stderr, "the program registered no tray item\n");
    X11Windows windows;
    const auto mainWindow = [&] {
        return programWindow(windows, pid, [](QRect box) { return box.size() == QSize(1040, 780); });
    };

    rows.push_back(measure(pid, history, QStringLiteral("in the tray, never shown"), atRest, options, ready));

    // A second launch brings the main window, with the keyboard.
    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(QStringLiteral(KLARINTO_PROGRAM), {});
    again.waitForFinished(10000);
    std::optional<xcb_window_t> window;
    bool shown = waitUntil([&] { return (window = mainWindow()).has_value(); });
    shown = shown && waitUntil([&] { return windows.activeWindow() == window; });
    rows.push_back(measure(pid, history, QStringLiteral("main window shown, active"), onScreen, options, shown));
    renderer = rendererOf(pid);

    // Another program takes the keyboard; the main window stays in sight beside it.
    QWindow other;
    other.setTitle(QStringLiteral("Ander programma"));
    other.setGeometry(0, 0, 200, 150);
    other.show();
    other.requestActivate();
    const auto otherHasTheKeyboard = [&] {
        const xcb_window_t id = xcb_window_t(other.winId());
        return windows.activeWindow() == id || windows.isWithin(windows.inputFocus(), id);
    };
    const bool behind = shown && waitUntil(otherHasTheKeyboard);
    rows.push_back(measure(pid, history, QStringLiteral("main window shown, another active"), onScreen, options,
                           behind && windows.isViewable(*window)));
    other.hide();

    if (shown) windows.minimise(*window);
    const bool minimised = shown && waitUntil([&] { return !windows.isViewable(*window); });
    rows.push_back(measure(pid, history, QStringLiteral("main window minimised"), atRest, options, minimised));

    if (shown) windows.activate(*window);
    bool closed = shown && waitUntil([&] { return windows.isViewable(*window); });
    if (closed) windows.close(*window);
    closed = closed && waitUntil([&] { return !windows.isViewable(*window); });
    rows.push_back(measure(pid, history, QStringLiteral("main window closed again"), atRest, options, closed));

    if (item) activate(*item);
    const bool panel = ready && waitUntil([&] {
                           return programWindow(windows, pid, [](QRect box) { return box.width() == 320; }).has_value();
                       });
    rows.push_back(measure(pid, history, QStringLiteral("tray panel open"), onScreen, options, panel));
    return rows;
}

QString threadList(const std::vector<ThreadUse> &threads, double seconds)
{
    QStringList named;
    for (std::size_t i = 0; i < threads.size() && i < 4; ++i)
        named << QStringLiteral("%1 %2/s %3%")
                     .arg(threads[i].name)
                     .arg(threads[i].wakeups / seconds, 0, 'f', 1)
                     .arg(100.0 * double(threads[i].cpuNanoseconds) / 1e9 / seconds, 0, 'f', 2);
    return named.join(QStringLiteral(", "));
}

Options parse(const QStringList &arguments)
{
    Options options;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString &name = arguments[i], &value = arguments[i + 1];
        if (name == QStringLiteral("--seconds")) options.seconds = value.toInt();
        if (name == QStringLiteral("--settle")) options.settle = value.toInt();
        if (name == QStringLiteral("--history"))
            options.histories = value == QStringLiteral("none")   ? std::vector<bool>{false}
                                : value == QStringLiteral("some") ? std::vector<bool>{true}
                                                                  : std::vector<bool>{false, true};
    }
    return options;
}

} // namespace

int main(int argc, char **argv)
{
    // Its own window takes the keyboard from the program's as an X11 client, in a Wayland desktop too.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    const Options options = parse(app.arguments());
    std::vector<Row> rows;
    QString renderer;
    for (bool withHistory : options.histories) {
        const std::vector<Row> these = runWith(withHistory, options, renderer);
        rows.insert(rows.end(), these.begin(), these.end());
    }

    std::printf(
        "CPU: %s (%d CPUs), load average %s\n", qPrintable(firstLine(QStringLiteral("/proc/cpuinfo"), "model name")),
        QThread::idealThreadCount(),
        qPrintable(QString::fromLatin1(procFile(QStringLiteral("/proc/loadavg"))).section(QLatin1Char(' '), 0, 2)));
    std::printf("Session: %s\n%s\n%d s per state after %d s to settle\n", qPrintable(sessionName()),
                qPrintable(renderer), options.seconds, options.settle);
    std::printf("%-8s %-36s %9s %11s  %-22s %s\n", "history", "state", "cpu_%core", "wakeups/s", "target", "held");
    bool allHeld = true;
    for (const Row &row : rows) {
        const QString target =
            row.target.wakeupsPerSecond
                ? QStringLiteral("<=%1%, <=%2/s").arg(row.target.cpuPercent).arg(*row.target.wakeupsPerSecond)
                : QStringLiteral("<=%1%").arg(row.target.cpuPercent);
        if (!row.reached) {
            std::printf("%-8s %-36s %9s %11s  %-22s %s\n", qPrintable(row.history), qPrintable(row.state), "-", "-",
                        qPrintable(target), "state not reached");
            allHeld = false;
            continue;
        }
        std::printf("%-8s %-36s %9.3f %11.2f  %-22s %s\n", qPrintable(row.history), qPrintable(row.state),
                    row.cpuPercent, row.wakeupsPerSecond, qPrintable(target), row.held() ? "yes" : "NO");
        std::printf("         busiest threads: %s\n", qPrintable(threadList(row.busiest, options.seconds)));
        allHeld = allHeld && row.held();
    }
    return allHeld ? 0 : 1;
}
