// The real program in the throw-away desktop, started on damage that a crash, a bad sector or a full
// disk leaves: a settings file of random bytes, the copies an interrupted history save left behind,
// and a home folder without a byte of room. It keeps what the user made, leaves nothing readable
// that the history no longer holds, and keeps running.

#include "accessible_tree.h"
#include "delivery/target_process.h"
#include "dictation_road.h"
#include "history/history_envelope.h"
#include "history/history_files.h"
#include "platform/settings_store.h"
#include "x11_windows.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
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

// The program folder in the environment's data home.
QString programFolderOf(const QProcessEnvironment &environment)
{
    return environment.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Klarinto");
}

// The history of a program folder with the desktop keyring's key, as the program itself opens it.
std::unique_ptr<DictationHistoryStore> historyIn(const QString &folder, std::shared_ptr<HistoryFiles> files = {})
{
    KeychainHistoryEncryptionKeyStore::Options options;
    options.lockFilePath = folder + QStringLiteral("/history-key.lock");
    return std::make_unique<DictationHistoryStore>(
        std::make_shared<KeychainHistoryEncryptionKeyStore>(options),
        folder + QLatin1Char('/') + QLatin1String(DictationHistoryStore::historyFileName), std::move(files));
}

// Writes a history into the program folder, as the program itself would have; before it starts.
void writeHistory(const QProcessEnvironment &environment, const QList<DictationHistoryRecord> &records)
{
    EXPECT_TRUE(test::waitOn(historyIn(programFolderOf(environment))->saveHistory(records, false)));
}

// One dictation into the GTK entry, brought to the front first; the history once it holds `count`
// records.
QList<DictationHistoryRecord> dictateIntoGtk(RunningProgram &running, TargetProcess &gtk, X11Windows &windows,
                                             const QString &speech, qsizetype count)
{
    gtk.command(QStringLiteral("focus entry"));
    EXPECT_TRUE(waitUntil([&] { return isActive(windows, gtk.pid()); })) << "the GTK target did not come to the front";
    dictate(running, speech);
    QList<DictationHistoryRecord> records;
    EXPECT_TRUE(waitUntil(
        [&] {
            records = history(running.home);
            return records.size() == count;
        },
        120000))
        << "the history holds " << records.size() << " records after one dictation";
    return records;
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
    dictateIntoGtk(running, gtk, windows, speech, 3);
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
        programFolder = programFolderOf(environment);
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

// "Wis alles" killed after the keyring took the new key and before the emptied history took the
// history's name: the history on disk can no longer be opened. The next start finishes the clear the
// user asked for, so the first dictation is kept again and nothing old comes back.
TEST(DamagedFiles, AClearOfTheHistoryCutShortIsFinishedAtTheNextStart)
{
    // The file layer of that clear: the last rename never comes.
    struct KilledBeforeTheLastRename final : HistoryFiles {
        bool replace(const QString &, const QString &) override { return false; }
    };
    QTemporaryDir folder;
    const QString speech = dutchSpeech(folder);
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng made no speech";
    X11Windows windows;
    QString programFolder;
    RunningProgram running("[General]\nhasCompletedOnboarding=true\n", [&](QProcessEnvironment &environment) {
        writeHistory(environment, twoRecords);
        programFolder = programFolderOf(environment);
        const auto store = historyIn(programFolder, std::make_shared<KilledBeforeTheLastRename>());
        test::waitOn(store->settled());
        ASSERT_EQ(store->records(), twoRecords);
        EXPECT_FALSE(test::waitOn(store->saveHistory({}, true)));
    });
    TargetProcess gtk{QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KLARINTO_DELIVERY_TARGETS_DIR "/gtk_target.py")}};
    ASSERT_TRUE(gtk.isReady());
    ASSERT_TRUE(running.waitForStatus(readyTitle, 120000))
        << "the program did not become ready: " << running.status().toStdString();

    const QList<DictationHistoryRecord> records = dictateIntoGtk(running, gtk, windows, speech, 1);
    for (const DictationHistoryRecord &record : records) EXPECT_FALSE(twoRecords.contains(record));
    EXPECT_EQ(QDir(programFolder).entryList({QStringLiteral(".dictation-history.json.*")}, QDir::Files | QDir::Hidden),
              QStringList())
        << "something of the clear was left";
    EXPECT_TRUE(running.waitForStatus(readyTitle, 30000)) << running.status().toStdString();
}

// The program in a mount namespace of its own where `script` (sh) first mounts and fills what it
// wants, then runs the program. The test runs as root, as the desktop harness does; `asAUser` runs
// the program without root's right to read and write past the permission bits.
void startOnAFullDisk(QProcess &program, const QProcessEnvironment &environment, const QString &script,
                      bool asAUser = false)
{
    const QString run = asAUser ? QStringLiteral("exec setpriv --inh-caps=-all "
                                                 "--bounding-set=-dac_override,-dac_read_search -- \"$0\"")
                                : QStringLiteral("exec \"$0\"");
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral("unshare"),
                  {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   script + QStringLiteral("; ") + run, QStringLiteral(KLARINTO_PROGRAM)});
}

// Mounts a full 1 MB file system over the settings folder, holding the settings file as it was.
const QString fullSettingsDisk = QStringLiteral("d=\"$XDG_CONFIG_HOME/Klarinto\"; s=$(cat \"$d/Klarinto.conf\"); "
                                                "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$d\" || exit 97; "
                                                "printf '%s\\n' \"$s\" > \"$d/Klarinto.conf\" || exit 96; "
                                                "head -c 2m /dev/zero > \"$d/filler\" 2>/dev/null; "
                                                "[ \"$(stat -f -c %a \"$d\")\" = 0 ] || exit 98");

// The titles of the program's windows that show `text` now.
QStringList windowsShowing(const Tree &tree, const QString &text)
{
    QStringList windows;
    QString window;
    for (const Node &node : tree.nodes()) {
        if (node.role == ATSPI_ROLE_FRAME)
            window = node.name;
        else if (node.visible && node.name == text && !windows.contains(window))
            windows << window;
    }
    windows.sort();
    return windows;
}

// What the settings file's place holds at a start, and the first thing the main window then says:
// the cause and the file, never a change the user did not make.
TEST(DamagedFiles, SettingsThatCannotBeReadOrWrittenAtAStartAreNamedWithTheirCause)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    using Cause = SettingsStore::Cause;
    const struct {
        const char *name;
        QByteArray settings;
        std::function<void(const QString &file)> prepare;
        QString script;
        bool asAUser;
        std::function<QString(const QString &location)> says;
        // What could not be read is left as it was.
        std::function<void(const QString &file)> leftAlone;
    } rows[] = {
        {"a folder in the settings file's place", "",
         [](const QString &file) {
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QDir().mkpath(file));
         },
         QStringLiteral("true"), false,
         [](const QString &location) { return SettingsStore::unreadableMessage(Cause::folderInTheWay, location); },
         [](const QString &file) { EXPECT_TRUE(QFileInfo(file).isDir()); }},
        {"a settings file its user may not read", "[General]\nhasCompletedOnboarding=true\n",
         [](const QString &file) { ASSERT_TRUE(QFile::setPermissions(file, {})); }, QStringLiteral("true"), true,
         [](const QString &location) { return SettingsStore::unreadableMessage(Cause::noPermission, location); },
         [](const QString &file) {
             ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
             EXPECT_EQ(contentsOf(file), QByteArray("[General]\nhasCompletedOnboarding=true\n"));
         }},
        {"a first start on a full settings disk", "", [](const QString &) {}, fullSettingsDisk, false,
         [](const QString &location) { return SettingsStore::notWritableMessage(Cause::noSpace, location); },
         [](const QString &) {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramHome home(row.settings);
        row.prepare(home.configFile());
        QProcess program;
        startOnAFullDisk(program, home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER)), row.script,
                         row.asAUser);
        ASSERT_TRUE(program.waitForStarted());
        ScreenReader reader(program.processId());
        const QString expected = row.says(QSettingsStore::shownPath(home.configFile()));
        EXPECT_TRUE(reader.waitFor([&](const Tree &tree) {
            return windowsShowing(tree, expected) == QStringList{QStringLiteral("Klarinto")};
        })) << "the main window does not say: "
            << expected.toStdString() << "\nshown: " << reader.shownNames().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(program.state(), QProcess::Running);
        program.terminate();
        ASSERT_TRUE(program.waitForFinished(15000)) << "the program did not quit";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        row.leftAlone(home.configFile());
    }
}

// Changes that cannot be stored on a full disk, made in the main window and in the settings window:
// each control shows what is stored, each window says why where the change was made without covering
// the control, and once there is room the next change is stored and both say nothing any more.
TEST(DamagedFiles, AChangeThatCannotBeStoredIsToldBesideItsControlUntilOneIsStored)
{
    ASSERT_TRUE(ScreenReader::connect()) << "no accessibility bus";
    const ProgramHome home("[General]\nhasCompletedOnboarding=true\ndashboardShowsExtended=false\n");
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    environment.insert(QStringLiteral("KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"), QStringLiteral("1"));
    QProcess program;
    startOnAFullDisk(program, environment, fullSettingsDisk);
    ASSERT_TRUE(program.waitForStarted());
    ScreenReader reader(program.processId());
    const QString notKept = SettingsStore::changeNotSavedMessage(SettingsStore::Cause::noSpace,
                                                                 QSettingsStore::shownPath(home.configFile()));
    const auto showing = [&](const QStringList &windows) {
        return reader.waitFor([&](const Tree &tree) { return windowsShowing(tree, notKept) == windows; });
    };
    const auto shownIn = [&] {
        QStringList windows;
        reader.waitFor([&](const Tree &tree) {
            windows = windowsShowing(tree, notKept);
            return true;
        });
        return windows.join(QStringLiteral(", ")).toStdString();
    };
    const auto switchReads = [&](const char *value) {
        return reader.waitFor([&](const Tree &tree) {
            const std::optional<Node> toggle = tree.shown(QStringLiteral("UI+"), ATSPI_ROLE_PUSH_BUTTON);
            if (!toggle) return false;
            gchar *description = atspi_accessible_get_description(toggle->object, nullptr);
            const bool reads = description && QString::fromUtf8(description) == QLatin1String(value);
            g_free(description);
            return reads;
        });
    };

    // The dashboard's switch: under it, never over it, and not at the top of the window.
    ASSERT_TRUE(reader.press(QStringLiteral("UI+")));
    EXPECT_TRUE(showing({QStringLiteral("Klarinto")})) << "shown in: " << shownIn();
    EXPECT_TRUE(switchReads("Uit")) << "the switch shows a value that is not stored";
    const std::optional<QRect> toggle = reader.whereShown(QStringLiteral("UI+"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(reader.waitFor([&](const Tree &tree) {
        bool any = false;
        for (const Node &node : tree.nodes()) {
            if (!node.visible || node.name != notKept) continue;
            const std::optional<QRect> box = screenBox(node);
            if (!box || box->intersects(*toggle) || box->top() < toggle->bottom()) return false;
            any = true;
        }
        return any;
    })) << "the sentence is not under the switch, or covers it";

    // The settings window's writing style: said there.
    ASSERT_TRUE(reader.press(QStringLiteral("Open instellingen")));
    ASSERT_TRUE(reader.press(QStringLiteral("Schrijfstand"), ATSPI_ROLE_COMBO_BOX, QLatin1String("SetFocus")));
    ASSERT_TRUE(reader.focusIsOn(QStringLiteral("Schrijfstand")))
        << "focused: " << reader.focusedNames().join(QStringLiteral(", ")).toStdString();
    XTestKeyboard keyboard;
    keyboard.tap(XK_Down);
    EXPECT_TRUE(showing({QStringLiteral("Klarinto"), QStringLiteral("Klarinto instellingen")}))
        << "shown in: " << shownIn();
    // The program's settings file, on the full disk only the program sees.
    const QString inside = QStringLiteral("/proc/%1/root").arg(program.processId()) + home.configFile();
    const auto stored = [&](const QString &key) {
        QTemporaryDir copies;
        const QString copy = copies.filePath(QStringLiteral("settings.conf"));
        return QFile::copy(inside, copy) ? QSettings(copy, QSettings::IniFormat).value(key) : QVariant();
    };
    EXPECT_FALSE(stored(QStringLiteral("writingStyleLevel")).isValid());

    // Room again: the next change is stored, and neither window says the sentence any longer.
    const QString filler = QFileInfo(inside).absolutePath() + QStringLiteral("/filler");
    ASSERT_TRUE(QFile::remove(filler)) << filler.toStdString();
    keyboard.tap(XK_Down);
    EXPECT_TRUE(showing({})) << "still shown in: " << shownIn();
    EXPECT_EQ(stored(QStringLiteral("writingStyleLevel")).toString(), QStringLiteral("readyToWrite"));
    EXPECT_TRUE(switchReads("Uit"));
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
