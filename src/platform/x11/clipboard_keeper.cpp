#include "platform/x11/clipboard_keeper.h"

#include "platform/desktop_session.h"

#include "platform/application_directory.h"
#include "platform/x11/qt_clipboard.h"
#include "platform/x11/x11_connection.h"

#include <QClipboard>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIODevice>
#include <QMimeData>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace klarinto {

namespace {

constexpr int keptClipboardVersion = 1;
// A clipboard larger than this is not kept: the keeper holds it in memory for as long as it runs.
constexpr qsizetype keptClipboardLimit = 256 * 1024 * 1024;
constexpr int keeperReadyTimeoutMs = 5000;

bool clipboardManagerRuns()
{
    X11Connection x;
    if (!x.isValid()) return false;
    xcb_connection_t *c = x.get();
    xcb_get_selection_owner_reply_t *reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, x.atom("CLIPBOARD_MANAGER")), nullptr);
    const bool owned = reply && reply->owner != XCB_NONE;
    free(reply);
    return owned;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Starts the keeper in a session of its own, so that it outlives us and our process group;
// returns its standard input and output, or -1s.
std::pair<int, int> startKeeper(const QString &programPath)
{
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return {-1, -1};
    }
    // Everything the children use is made before the fork: only async-signal-safe calls follow it.
    const QByteArray program = programPath.toLocal8Bit();
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(clipboardKeeperSwitch), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        if (fork() != 0) _exit(0); // the keeper is the grandchild: no zombie of ours, no parent to wait
        setsid();
        // The program blocks its quit signals for its own handling; the keeper ends on them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || null < 0 || dup2(null, 2) < 0) _exit(127);
        if (chdir("/") != 0) _exit(127);
        execv(argv[0], argv);
        _exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    if (child < 0) {
        ::close(input[1]);
        ::close(output[0]);
        return {-1, -1};
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return {input[1], output[0]};
}

bool waitForKeeper(int fd)
{
    pollfd p{fd, POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int left = keeperReadyTimeoutMs - int(timer.elapsed());
        if (left <= 0) return false;
        const int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char ready = 0;
        const ssize_t got = ::read(fd, &ready, 1);
        return got == 1 && ready == '1';
    }
}

} // namespace

QByteArray encodeKeptClipboard(const QList<ClipboardRepresentation> &representations)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(keptClipboardVersion) << qint32(representations.size());
    for (const auto &r : representations) out << r.type << r.data;
    return bytes;
}

std::optional<QList<ClipboardRepresentation>> decodeKeptClipboard(const QByteArray &bytes)
{
    QDataStream in(bytes);
    qint32 version = 0;
    qint32 count = 0;
    in >> version >> count;
    if (in.status() != QDataStream::Ok || version != keptClipboardVersion || count < 0 || count > 4096)
        return std::nullopt;
    QList<ClipboardRepresentation> representations;
    for (qint32 i = 0; i < count; ++i) {
        ClipboardRepresentation r;
        in >> r.type >> r.data;
        if (in.status() != QDataStream::Ok || r.type.isEmpty()) return std::nullopt;
        representations.append(r);
    }
    if (!in.atEnd()) return std::nullopt;
    return representations;
}

bool keepOwnedClipboardAfterExit(const QString &programPath)
{
    if (!currentDesktopSession().x11ReachesTargetWindows() || !QGuiApplication::clipboard()->ownsClipboard())
        return true;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) return true;
    const QStringList formats = data->formats();
    // A dictated text on its way to a field is no clipboard of the user's.
    if (formats.isEmpty() || formats.contains(clipboardPasswordManagerHintType)) return true;
    if (clipboardManagerRuns()) return true;
    QList<ClipboardRepresentation> representations;
    qsizetype size = 0;
    for (const QString &format : formats) {
        representations.append({format, data->data(format)});
        size += representations.last().data.size();
    }
    if (size > keptClipboardLimit) return false;

    const auto [input, output] = startKeeper(programPath);
    if (input < 0) return false;
    const bool sent = writeAll(input, encodeKeptClipboard(representations));
    ::close(input);
    const bool ready = sent && waitForKeeper(output);
    ::close(output);
    return ready;
}

int runClipboardKeeper()
{
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, n);
        if (bytes.size() > keptClipboardLimit + 1024 * 1024) return 1;
    }
    const auto representations = decodeKeptClipboard(bytes);
    bytes.fill('\0');
    if (!representations || representations->isEmpty()) return 1;

    QtClipboard clipboard;
    // A claim must carry a time the server has given us, else it may be refused or lose out.
    clipboard.prepareToWrite();
    QElapsedTimer timer;
    timer.start();
    while (!clipboard.isPrepared() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!clipboard.write(*representations) || !QGuiApplication::clipboard()->ownsClipboard()) return 1;
    const char ready = '1';
    const bool told = ::write(1, &ready, 1) == 1;
    ::close(1);
    if (!told) return 1;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, qApp, [](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !QGuiApplication::clipboard()->ownsClipboard()) QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}

} // namespace klarinto
