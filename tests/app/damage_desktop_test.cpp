// The real program in the throw-away desktop, started on damage that a crash, a bad sector or a full
// disk leaves: a settings file of random bytes, the copies an interrupted history save left behind,
// and a home folder without a byte of room. It keeps what the user made, leaves nothing readable
// that the history no longer holds, and keeps running.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "dictation_road.h"
#include "history/history_envelope.h"
#include "platform/settings_store.h"
#include "x11_windows.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

using namespace klarinto;
using namespace klarinto::testing;

DictationHistoryRecord earlier(int day, const char *text)
{
    return DictationHistoryRecord::make(QUuid::createUuid(),
                                        QDateTime(QDate(2026, 3, day), QTime(9, 0), QTimeZone::utc()),
                                        QString::fromUtf8(text), 4, std::nullopt);
}

// Writes a history into the program folder of the environment's data home, with the desktop
// keyring's key, as the program itself would have; before the program starts.
void writeHistory(const QProcessEnvironment &environment, const QList<DictationHistoryRecord> &records)
{
    const QString folder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Klarinto");
    KeychainHistoryEncryptionKeyStore::Options options;
    options.lockFilePath = folder + QStringLiteral("/history-key.lock");
    DictationHistoryStore store(std::make_shared<KeychainHistoryEncryptionKeyStore>(options),
                                folder + QLatin1Char('/') + QLatin1String(DictationHistoryStore::historyFileName));
    EXPECT_TRUE(test::waitOn(store.saveHistory(records, false)));
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QList<DictationHistoryRecord> twoRecords{earlier(2, "tweede brief aan de buren"),
                                               earlier(1, "eerste brief aan de gemeente")};

// 2,000 random bytes where the settings file was: what a bad sector or a stray write leaves.
TEST(DamagedFiles, ASettingsFileOfRandomBytesIsKeptAsideAndTheHistoryGoesOn)
{
    QByteArray damaged(2000, Qt::Uninitialized);
    QRandomGenerator random(39);
    for (char &byte : damaged) byte = char(random.bounded(256));

    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
    X11Windows windows;
    RunningProgram running(damaged, [](QProcessEnvironment &environment) { writeHistory(environment, twoRecords); });
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    ASSERT_TRUE(gtk.isReady());
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
        << "the program did not become ready: " << running.status().toStdString();

    const QDir settingsFolder = QFileInfo(running.home.configFile()).dir();
    const QStringList aside =
        settingsFolder.entryList({QStringLiteral("Klarinto.conf.damaged-*")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(aside.size(), 1) << "the damaged file was not kept aside: "
                               << settingsFolder.entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(contentsOf(settingsFolder.filePath(aside.first())), damaged);
    EXPECT_NE(contentsOf(running.home.configFile()), damaged);

    // The onboarding flag went with the damaged file; the history on disk says onboarding was done.
    gtk.command(QStringLiteral("focus entry"));
    ASSERT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    dictate(running, speech);
    QList<DictationHistoryRecord> records;
    EXPECT_TRUE(waitUntil(
        [&] {
            records = history(running.home);
            return records.size() == 3;
        },
        120000))
        << "the history holds " << records.size() << " records after one dictation";
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
}

// A save killed at either rename leaves a staging copy, and the temporary file of that copy's own
// write, beside the history; both open with the history's key and hold a dictation the history lost.
TEST(DamagedFiles, CopiesLeftByAnInterruptedHistorySaveAreGoneOnceTheProgramStarted)
{
    const QStringList leftovers{
        QStringLiteral(".dictation-history.json.0B5D7A9E-4C1F-4E7B-9D3A-2F6C8E1B4A77.staging"),
        QStringLiteral("..dictation-history.json.0B5D7A9E-4C1F-4E7B-9D3A-2F6C8E1B4A77.staging.1kq3x9v2m8zq.tmp"),
    };
    QString programFolder;
    RunningProgram running("[General]\nhasCompletedOnboarding=true\n", [&](QProcessEnvironment &environment) {
        programFolder = environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Klarinto");
        const QString file = programFolder + QLatin1Char('/') + QLatin1String(DictationHistoryStore::historyFileName);
        QList<DictationHistoryRecord> lost = twoRecords;
        lost.prepend(earlier(3, "de dictaat die de geschiedenis kwijtraakte"));
        writeHistory(environment, lost);
        const QByteArray sealed = contentsOf(file);
        ASSERT_TRUE(hasHistoryFileHeader(sealed));
        // The history as it was before the lost save; the copies come after (a store's load removes them).
        writeHistory(environment, twoRecords);
        for (const QString &name : leftovers) {
            QFile copy(programFolder + QLatin1Char('/') + name);
            ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
            copy.write(sealed);
        }
    });
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
        << "the program did not become ready: " << running.status().toStdString();

    const QStringList left = QDir(programFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers) EXPECT_FALSE(left.contains(name)) << name.toStdString() << " is still there";
    EXPECT_EQ(history(running.home), twoRecords);
}

// The program in a mount namespace of its own where `script` (sh) first mounts and fills what it
// wants, then runs the program. The test runs as root, as the desktop harness does.
void startOnAFullDisk(QProcess &program, const QProcessEnvironment &environment, const QString &script)
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   script + QStringLiteral("; exec \"$0\""), QStringLiteral(KLARINTO_PROGRAM)});
}

// A switch of the dashboard flipped while the settings' disk is full: the switch shows what is
// stored, and the window says that the change was not kept.
TEST(DamagedFiles, ASwitchThatCannotBeStoredOnAFullDiskSaysSoAndShowsTheStoredValue)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    const ProgramHome home("[General]\nhasCompletedOnboarding=true\ndashboardShowsExtended=false\n");
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    environment.insert(QStringLiteral("KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"), QStringLiteral("1"));
    QProcess program;
    startOnAFullDisk(program, environment,
                     QStringLiteral("d=\"$XDG_CONFIG_HOME/Klarinto\"; s=$(cat \"$d/Klarinto.conf\"); "
                                    "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$d\" || exit 97; "
                                    "printf '%s\\n' \"$s\" > \"$d/Klarinto.conf\" || exit 96; "
                                    "head -c 2m /dev/zero > \"$d/filler\" 2>/dev/null; "
                                    "[ \"$(stat -f -c %a \"$d\")\" = 0 ] || exit 98"));
    ASSERT_TRUE(program.waitForStarted());
    ScreenReader reader(program.processId());

    const QString notKept = SettingsStore::messageFor(SettingsStore::Problem::writeFailed);
    ASSERT_TRUE(reader.press(QStringLiteral("UI+")));
    EXPECT_TRUE(reader.reads(notKept)) << "nothing says that the switch was not kept";
    EXPECT_TRUE(reader.waitFor([](const Tree &tree) {
        const std::optional<Node> toggle = tree.shown(QStringLiteral("UI+"), ATSPI_ROLE_PUSH_BUTTON);
        if (!toggle) return false;
        gchar *description = atspi_accessible_get_description(toggle->object, nullptr);
        const bool off = description && QString::fromUtf8(description) == QStringLiteral("Uit");
        g_free(description);
        return off;
    })) << "the switch shows a value that is not stored";
    EXPECT_EQ(program.state(), QProcess::Running);

    program.terminate();
    ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not quit";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
}

// The whole home on a file system without a byte of room: settings, data and caches. The main
// window shows (onboarding is not done), draws, and the program runs on until it is asked to quit.
TEST(DamagedFiles, AHomeOnAFullDiskStillShowsTheWindowAndRuns)
{
    const ProgramHome home("");
    QTemporaryDir full;
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    // The driver's own drawing, shader cache and all, as on a user's desktop with a GPU (on this
    // desktop's CPU-drawn OpenGL the program would draw in Qt Quick's software renderer).
    environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
    environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    environment.remove(QStringLiteral("MESA_SHADER_CACHE_DISABLE"));
    environment.remove(QStringLiteral("MESA_SHADER_CACHE_DIR"));
    // The driver is unloaded before a sanitizer build's leak check runs, so what it keeps for the
    // process's life is reported without a name that a suppression could match.
    if (const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS")); !asan.isEmpty())
        environment.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral(":detect_leaks=0"));
    const QString fullHome = full.path();
    environment.insert(QStringLiteral("HOME"), fullHome);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fullHome + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), fullHome + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), fullHome + QStringLiteral("/.cache"));

    // A tmpfs of its own over the folder, seen by the program only, filled to the last byte
    // before the program starts.
    QProcess program;
    startOnAFullDisk(program, environment,
                     QStringLiteral("mount -t tmpfs -o size=8m,mode=0700 tmpfs \"$HOME\" || exit 97; "
                                    "head -c 16m /dev/zero > \"$HOME/filler\" 2>/dev/null; "
                                    "[ \"$(stat -f -c %a \"$HOME\")\" = 0 ] || exit 98"));
    ASSERT_TRUE(program.waitForStarted());

    X11Windows windows;
    std::optional<xcb_window_t> window;
    const bool shown = waitUntil(
        [&] {
            window = windows.find("Klarinto", 720, 600);
            return (window && windows.isViewable(*window)) || program.state() == QProcess::NotRunning;
        },
        60000);
    ASSERT_NE(program.state(), QProcess::NotRunning)
        << "the program ended: exit code " << program.exitCode() << ", "
        << (program.exitStatus() == QProcess::CrashExit ? "crashed" : "exited");
    ASSERT_TRUE(shown && window) << "the onboarding window did not show";
    // Long enough for the window's first frames and the start's writes.
    processEventsUntil([&] { return program.state() == QProcess::NotRunning; }, 8000);
    ASSERT_EQ(program.state(), QProcess::Running)
        << "the program ended after its window showed: exit code " << program.exitCode() << ", "
        << (program.exitStatus() == QProcess::CrashExit ? "crashed" : "exited");

    program.terminate();
    // Quitting lets the speech engine's step under way end (the kernels' measurement, which a
    // home without room cannot keep, and the warm-up): a sanitizer build runs them many times
    // slower than a user's.
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not quit";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace
