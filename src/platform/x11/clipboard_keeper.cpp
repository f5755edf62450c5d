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

constexpr int keptClipboardVersion = 2;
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

namespace {

void encodeList(QDataStream &out, const QList<ClipboardRepresentation> &representations)
{
    out << qint32(representations.size());
    for (const auto &r : representations) out << r.type << r.data;
}

bool decodeList(QDataStream &in, QList<ClipboardRepresentation> &representations)
{
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > 4096) return false;
    for (qint32 i = 0; i < count; ++i) {
        ClipboardRepresentation r;
        in >> r.type >> r.data;
        if (in.status() != QDataStream::Ok || r.type.isEmpty()) return false;
        representations.append(r);
    }
    return true;
}

// The formats of a selection this program owns with the user's contents; none for a dictated
// text on its way to a field, which is no clipboard of the user's.
QList<ClipboardRepresentation> ownedContents(QClipboard::Mode mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const bool owned = mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    const QMimeData *data = owned ? clipboard->mimeData(mode) : nullptr;
    if (!data) return {};
    const QStringList formats = data->formats();
    if (formats.contains(clipboardPasswordManagerHintType)) return {};
    QList<ClipboardRepresentation> representations;
    for (const QString &format : formats) representations.append({format, data->data(format)});
    return representations;
}

qsizetype sizeOf(const QList<ClipboardRepresentation> &representations)
{
    qsizetype size = 0;
    for (const auto &r : representations) size += r.data.size();
    return size;
}

} // namespace

QByteArray encodeKeptClipboard(const KeptSelections &kept)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(keptClipboardVersion);
    encodeList(out, kept.clipboard);
    encodeList(out, kept.primary);
    return bytes;
}

std::optional<KeptSelections> decodeKeptClipboard(const QByteArray &bytes)
{
    QDataStream in(bytes);
    qint32 version = 0;
    in >> version;
    if (in.status() != QDataStream::Ok || version != keptClipboardVersion) return std::nullopt;
    KeptSelections kept;
    if (!decodeList(in, kept.clipboard) || !decodeList(in, kept.primary) || !in.atEnd()) return std::nullopt;
    return kept;
}

bool keepOwnedClipboardAfterExit(const QString &programPath)
{
    if (!currentDesktopSession().x11ReachesTargetWindows()) return true;
    KeptSelections kept;
    kept.clipboard = ownedContents(QClipboard::Clipboard);
    if (QGuiApplication::clipboard()->supportsSelection()) kept.primary = ownedContents(QClipboard::Selection);
    if (!kept.clipboard.isEmpty() && clipboardManagerRuns()) kept.clipboard.clear();
    if (kept.clipboard.isEmpty() && kept.primary.isEmpty()) return true;
    if (sizeOf(kept.clipboard) + sizeOf(kept.primary) > keptClipboardLimit) return false;

    const auto [input, output] = startKeeper(programPath);
    if (input < 0) return false;
    // A keeper that ended before reading everything (its display gone, its binary missing) must
    // fail the hand-over, not end the quitting program by SIGPIPE. This runs only at quit, so the
    // signal stays ignored for the little that is left of the program's life.
    std::signal(SIGPIPE, SIG_IGN);
    const bool sent = writeAll(input, encodeKeptClipboard(kept));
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
    const auto kept = decodeKeptClipboard(bytes);
    bytes.fill('\0');
    if (!kept || (kept->clipboard.isEmpty() && kept->primary.isEmpty())) return 1;

    QtClipboard clipboard;
    // A claim must carry a time the server has given us, else it may be refused or lose out.
    clipboard.prepareToWrite();
    QElapsedTimer timer;
    timer.start();
    while (!clipboard.isPrepared() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QClipboard *selections = QGuiApplication::clipboard();
    if (!kept->clipboard.isEmpty() && (!clipboard.write(kept->clipboard) || !selections->ownsClipboard())) return 1;
    if (!kept->primary.isEmpty()) {
        auto *data = new QMimeData;
        for (const auto &r : kept->primary) data->setData(r.type, r.data);
        selections->setMimeData(data, QClipboard::Selection);
        if (!selections->ownsSelection()) return 1;
    }
    const char ready = '1';
    const bool told = ::write(1, &ready, 1) == 1;
    ::close(1);
    if (!told) return 1;
    // Served until other programs have taken every selection kept here.
    QObject::connect(selections, &QClipboard::changed, qApp, [selections] {
        if (!selections->ownsClipboard() && !selections->ownsSelection()) QCoreApplication::quit();
    });
    return QGuiApplication::exec();
}

} // namespace klarinto
