// The names programs are shown by in the history and the dashboard: the desktop entry's, in the
// user's language, else the executable's whole file name, never the kernel's cut-off process name.

#include "platform/freedesktop/desktop_entries.h"
#include "platform/x11/x11_application_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace klarinto;

namespace {

// The commented-out Name must not be read, and the German key has spaces around its equals sign.
// In the C++ literal \\s puts the two characters \s in the entry, the desktop entry escape for a
// space. The action group repeats Name and Name[nl], so a reader that ran past the main group
// could answer "Nieuw venster".
const QString entry = QStringLiteral("[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "# Name=Commentaar\n"
                                     "Name=Text Editor\n"
                                     "Name[nl]=Tekstbewerker\n"
                                     "Name[nl_BE]=Teksteditor\n"
                                     "Name[sr@latin]=Uređivač\n"
                                     "Name[de] = Texteditor\\sneu\n"
                                     "Icon=org.gnome.TextEditor\n"
                                     "\n"
                                     "[Desktop Action new-window]\n"
                                     "Name=New Window\n"
                                     "Name[nl]=Nieuw venster\n");

} // namespace

TEST(ApplicationNames, TheDesktopEntryNameIsTakenInTheBestTranslationOfTheMainGroup)
{
    // The encoding plays no part in the match. nl_BE has its own translation and takes it, while
    // nl_NL falls back to nl. sr_RS@latin drops the country but keeps the modifier and so finds
    // sr@latin. French, C and an empty locale have no translation and get the plain Name.
    const struct {
        const char *locale;
        const char *name;
    } cases[] = {
        {"nl_NL.UTF-8", "Tekstbewerker"},
        {"nl_BE.UTF-8", "Teksteditor"},
        {"nl", "Tekstbewerker"},
        {"sr_RS@latin", "Uređivač"},
        {"de_DE.UTF-8", "Texteditor neu"},
        {"fr_FR.UTF-8", "Text Editor"},
        {"C", "Text Editor"},
        {"", "Text Editor"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopEntryValue(entry, QStringLiteral("Name"), QString::fromUtf8(c.locale)),
                  QString::fromUtf8(c.name))
            << c.locale;
    // A Name that stands only in an action group does not count. QString() compares equal to any
    // empty string, so this holds for a null and an empty answer alike.
    EXPECT_EQ(desktopEntryValue(QStringLiteral("[Desktop Action x]\nName=Nee\n"), QStringLiteral("Name")), QString());
}

TEST(ApplicationNames, AnExecutableIsNamedInFullAndAnInterpreterByItsScript)
{
    // Only an interpreter gives way to its argument: python3.11 skips -u and is shown as
    // gtk_target.py, but shotwell keeps its own name beside photo.jpg. With -m the argument is a
    // module and not a script file, so the executable's name stays, as it does for bash without
    // arguments. An empty executable path falls back to the file name of the first command line
    // word.
    const struct {
        const char *executable;
        QStringList commandLine;
        const char *name;
    } cases[] = {
        {"/usr/bin/gnome-text-editor", {"gnome-text-editor", "--standalone"}, "gnome-text-editor"},
        {"/usr/bin/python3.11", {"/usr/bin/python3", "-u", "/opt/tool/gtk_target.py", "--flag"}, "gtk_target.py"},
        {"/usr/bin/python3.11", {"python3", "-m", "http.server"}, "python3.11"},
        {"/usr/bin/bash", {"bash"}, "bash"},
        {"/usr/bin/shotwell", {"shotwell", "photo.jpg"}, "shotwell"},
        {"", {"/opt/some-long-program-name"}, "some-long-program-name"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(executableDisplayName(QString::fromUtf8(c.executable), c.commandLine), QString::fromUtf8(c.name))
            << c.executable;
}

// GNOME's Wayland names no application id for a native window: the entry that starts the program
// names it, as KDE and sway name it through their ids.
TEST(ApplicationNames, AnExecutableIsKnownByTheEntryThatStartsIt)
{
    QTemporaryDir first;
    QTemporaryDir second;
    // The text lands in the main group unless it opens another one itself. ASSERT_TRUE returns
    // from the lambda alone, so a file that cannot be opened fails the test without ending it. The
    // file is flushed and closed as the lambda returns.
    const auto write = [](const QTemporaryDir &folder, const char *name, const QByteArray &text) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=X\n" + text);
    };
    write(first, "org.gnome.TextEditor.desktop", "Exec=gnome-text-editor --new-window %U\n");
    write(first, "xterm.desktop", "Exec=xterm\n");
    write(first, "uxterm.desktop", "Exec=uxterm\nTryExec=uxterm\n");
    // The program is the word after env and its assignment, and the quotes hold a path with a
    // space together: the name to find is quoted-tool.
    write(first, "org.example.Env.desktop", "Exec=env GDK_BACKEND=x11 \"/opt/my tool/quoted-tool\" %f\n");
    // Hidden=true means the entry counts as deleted, so its Exec must not be found.
    write(first, "gone.desktop", "Exec=gone\nHidden=true\n");
    // The same file name in both folders: the earlier folder's entry replaces the later one whole,
    // so "shadowed" finds nothing.
    write(first, "org.example.Shadowed.desktop", "Exec=first-only\n");
    write(second, "org.example.Shadowed.desktop", "Exec=shadowed\n");
    write(second, "org.example.Later.desktop", "[Desktop Action x]\nExec=later\n");
    // Exec begins with a launcher here, so it is TryExec, reduced to its file name, that ties the
    // entry to "tried".
    write(second, "org.example.Tried.desktop", "TryExec=/usr/bin/tried\nExec=launcher --run tried\n");
    const QStringList folders{first.path(), second.path()};
    // Names match whole: "gnome-text-edit" is only the beginning of a listed program, and xterm is
    // contained in uxterm, yet each must find its own entry or none.
    const struct {
        const char *executable;
        const char *id;
    } cases[] = {
        {"gnome-text-editor", "org.gnome.TextEditor"},
        {"xterm", "xterm"},
        {"uxterm", "uxterm"},
        {"quoted-tool", "org.example.Env"},
        {"tried", "org.example.Tried"},
        {"gone", ""},
        {"shadowed", ""},
        {"later", ""},
        {"gnome-text-edit", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(desktopEntryIdOfExecutable(QString::fromUtf8(c.executable), folders), QString::fromUtf8(c.id))
            << c.executable;
}

// Through the real directory: a process whose executable's name is longer than the kernel keeps,
// first without a desktop entry, then started from one.
TEST(ApplicationNames, ARunningProgramIsNamedByItsEntryElseByItsWholeExecutableName)
{
    QTemporaryDir folder;
    // At 26 characters this is longer than the 15 Linux keeps of a process name, which would show
    // "a-rather-long-p".
    const QString program = folder.filePath(QStringLiteral("a-rather-long-program-name"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    QDir(folder.path()).mkpath(QStringLiteral("applications"));
    QFile desktopFile(folder.filePath(QStringLiteral("applications/org.example.Long.desktop")));
    ASSERT_TRUE(desktopFile.open(QIODevice::WriteOnly));
    // Exec=x matches neither copied program, so this entry can be reached only through the launch
    // variable set further down.
    desktopFile.write("[Desktop Entry]\nType=Application\nName=Long Program\nName[nl]=Lang programma\nExec=x\n");
    desktopFile.close();
    const QString started = folder.filePath(QStringLiteral("another-long-program-name"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), started));
    ASSERT_TRUE(QFile::setPermissions(started, QFile::ReadOwner | QFile::ExeOwner));
    QFile startingFile(folder.filePath(QStringLiteral("applications/org.example.Started.desktop")));
    ASSERT_TRUE(startingFile.open(QIODevice::WriteOnly));
    startingFile.write("[Desktop Entry]\nType=Application\nName=Started\nName[nl]=Gestart programma\n"
                       "Exec=another-long-program-name %U\n");
    startingFile.close();
    // Both folders and the locale are set before the directory object exists, so it cannot have
    // read earlier values. The data home does not exist, which keeps the user's own entries out,
    // and LC_ALL overrides the other locale variables.
    qputenv("XDG_DATA_DIRS", folder.path().toUtf8());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("nothing")).toUtf8());
    qputenv("LC_ALL", "nl_NL.UTF-8");

    X11ApplicationDirectory applications;
    {
        QProcess process;
        process.start(started, {QStringLiteral("30")});
        ASSERT_TRUE(process.waitForStarted());
        std::optional<RunningApplication> app;
        // Until the child has replaced its image it can still look like the test program, so the
        // name is polled for at least five seconds, well within the 30 the child sleeps. On a
        // timeout app keeps the last answer, which the expectation then prints.
        for (int i = 0; i < 500 && !(app && app->name == QStringLiteral("Gestart programma")); ++i) {
            QThread::msleep(10);
            app = applications.application(process.processId());
        }
        ASSERT_TRUE(app);
        EXPECT_EQ(app->name, QStringLiteral("Gestart programma")) << "the entry that starts it names the program";
        process.kill();
        process.waitForFinished();
    }
    // Both passes run the same executable through the same directory object, so a name remembered
    // by path alone would fail the second pass.
    for (const bool fromEntry : {false, true}) {
        QProcess process;
        // setProcessEnvironment replaces the child's whole environment, hence the copy of the
        // current one with a single variable added.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (fromEntry) environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"), desktopFile.fileName());
        process.setProcessEnvironment(environment);
        process.start(program, {QStringLiteral("30")});
        ASSERT_TRUE(process.waitForStarted());
        // Started means forked: the program and its environment are there a moment later.
        const QString expected =
            fromEntry ? QStringLiteral("Lang programma") : QStringLiteral("a-rather-long-program-name");
        std::optional<RunningApplication> app;
        for (int i = 0; i < 500 && !(app && app->name == expected); ++i) {
            QThread::msleep(10);
            app = applications.application(process.processId());
        }
        ASSERT_TRUE(app);
        EXPECT_EQ(app->name, expected);
        // The child would sleep on for the rest of its 30 seconds; waiting after the kill lets it
        // be reaped before QProcess is destroyed.
        process.kill();
        process.waitForFinished();
    }
}
