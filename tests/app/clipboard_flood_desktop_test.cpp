// Other programs take the clipboard one after another, each listing formats by the ten and
// hundred thousand (numbers that name no format, then formats of their own), while the real
// program runs: its main thread keeps answering (a probe on its single-instance socket, which the
// main thread reads), the tray answers, the desktop's key binding starts and stops hands-free
// dictation, and a dictation made while such an owner holds the clipboard lands in the field.
// Before, Qt looked up the name of every listed format on the main thread: 20,000 held the
// program 1.5 s, 320,000 a minute.

#include "delivery/target_process.h"
#include "dictation_road.h"
#include "x11_selection_owner.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace klarinto;
using namespace klarinto::testing;
using SteadyClock = std::chrono::steady_clock;

// Asks the program's main thread, over and over, to read a line on its socket: it reads anything
// that is not a launch's message and closes the connection. Each answer's wait is kept.
class MainThreadProbe
{
public:
    explicit MainThreadProbe(const QString &socket) : m_path(QFile::encodeName(socket))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const auto asked = SteadyClock::now();
                const bool answered = askOnce();
                const auto waited = SteadyClock::now() - asked;
                {
                    const std::lock_guard lock(m_mutex);
                    m_waits.push_back({asked, waited, answered});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~MainThreadProbe() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    // The longest wait for an answer among the probes asked from `from` to `to`; unanswered ones
    // count as a minute.
    std::chrono::milliseconds longestWait(SteadyClock::time_point from, SteadyClock::time_point to)
    {
        const std::lock_guard lock(m_mutex);
        SteadyClock::duration longest{};
        for (const Wait &w : m_waits)
            if (w.asked + w.waited >= from && w.asked <= to)
                longest = std::max(longest, w.answered ? w.waited : std::chrono::minutes(1));
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }

private:
    struct Wait {
        SteadyClock::time_point asked;
        SteadyClock::duration waited;
        bool answered;
    };

    bool askOnce()
    {
        const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.constData(), size_t(m_path.size()));
        const timeval limit{60, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        bool answered = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
                        ::send(descriptor, "?\n", 2, MSG_NOSIGNAL) == 2;
        char byte;
        // Closed by the program once its main thread has read the line.
        answered = answered && ::recv(descriptor, &byte, 1, 0) == 0;
        ::close(descriptor);
        return answered;
    }

    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Wait> m_waits;
    std::thread m_thread;
};

struct Flood {
    const char *name;
    int unknownIds;
    int formats;
};

TEST(ClipboardFlood, OwnersListingFormatsByTheHundredThousandHoldNothingOfTheProgram)
{
    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
    X11Windows windows;
    RunningProgram running;
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    ASSERT_TRUE(gtk.isReady());
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
        << "the program did not become ready: " << running.status().toStdString();
    const QProcessEnvironment environment = running.program.process().processEnvironment();
    MainThreadProbe probe(environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/klarinto.socket"));
    const auto command = [&](const QString &option) {
        QProcess launch;
        launch.setProcessEnvironment(environment);
        launch.start(QStringLiteral(KLARINTO_PROGRAM), {option});
        return launch.waitForFinished(30000) ? launch.exitCode() : -1;
    };

    const Flood floods[] = {
        {"20,000 numbers that name no format", 20000, 0},   {"20,000 formats", 0, 20000},
        {"80,000 numbers that name no format", 80000, 0},   {"80,000 formats", 0, 80000},
        {"320,000 numbers that name no format", 320000, 0}, {"320,000 formats", 0, 320000},
    };
    std::optional<X11SelectionOwner> owner;
    for (const Flood &flood : floods) {
        X11SelectionOwner::Script script{{{"UTF8_STRING", "tekst"}}};
        script.unknownIds = flood.unknownIds;
        script.manyMore = flood.formats;
        owner.reset();
        owner.emplace(script);
        const auto from = SteadyClock::now();
        // While it holds the clipboard, the desktop's key binding starts and stops hands-free
        // dictation, and the tray tells each.
        EXPECT_EQ(command(QStringLiteral("--toggle-hands-free")), 0) << flood.name;
        EXPECT_TRUE(waitUntil([&] { return running.status().startsWith(handsFreeTitle); }, 30000))
            << flood.name << ": the toggle did not start hands-free dictation: " << running.status().toStdString();
        EXPECT_EQ(command(QStringLiteral("--toggle-hands-free")), 0) << flood.name;
        EXPECT_TRUE(waitUntil([&] { return running.status() == readyTitle; }, 60000))
            << flood.name << ": the toggle did not stop hands-free dictation: " << running.status().toStdString();
        processEventsUntil([] { return false; }, 1000);
        EXPECT_TRUE(owner->holdsTheSelection()) << flood.name;
        const std::chrono::milliseconds longest = probe.longestWait(from, SteadyClock::now());
        std::cout << "[ INFO     ] " << flood.name << ": the main thread answered within " << longest.count()
                  << " ms at the longest\n";
        // A wide bound: a hang fails here, not a speed (the line above tells the speed).
        EXPECT_LT(longest.count(), 1000) << flood.name;
    }

    // The last owner still holds the clipboard: a dictation into the field in front lands there.
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    const auto from = SteadyClock::now();
    dictate(running, speech);
    QString delivered;
    EXPECT_TRUE(waitUntil(
        [&] {
            delivered = gtk.value(QStringLiteral("entry"));
            return !delivered.isEmpty();
        },
        120000))
        << "no text arrived; the program says: " << running.status().toStdString();
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
    EXPECT_LT(probe.longestWait(from, SteadyClock::now()).count(), 1000);
    EXPECT_TRUE(owner->holdsTheSelection());
    probe.stop();
}

} // namespace
