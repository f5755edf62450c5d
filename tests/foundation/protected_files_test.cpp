/*
 * Runs the functions that keep the program's folder and files private against a real file system.
 * Tests set up a starting state with plain Qt and POSIX calls, call the functions, and then look
 * at the disk for themselves: mode bits, the backup attribute, file bytes and folder listings.
 * Refusals are compared by error code, and where something could have been touched the disk is
 * checked again afterwards. The fixture is built anew for each test, so every test works in its
 * own temporary folder.
 */
#include "foundation/protected_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace klarinto;

namespace {

class ProtectedFilesTest : public ::testing::Test
{
protected:
    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // lstat does not follow a symlink, so the mode is that of the path itself. The mask 07777
    // keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails when one of
    // those is set. When lstat fails, the failure is recorded and the zeroed struct gives 0.
    static mode_t modeOf(const QString &p)
    {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        return st.st_mode & 07777;
    }

    // The mode is set after closing, so the umask has no say in it and even a 0000 file can be
    // given bytes first. A failing ASSERT leaves only this helper; the calling test goes on.
    static void makeFile(const QString &p, const QByteArray &bytes, mode_t mode)
    {
        QFile file(p);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode), 0);
    }

    static QByteArray contents(const QString &p)
    {
        QFile file(p);
        // The marker keeps a file that cannot be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // "false" where the file system keeps user attributes, empty where it cannot.
    static QByteArray backupMark(const QString &p)
    {
        char value[16] = {};
        const ssize_t size = ::getxattr(QFile::encodeName(p).constData(), kBackupAttributeName, value, sizeof value);
        // A file system without user attributes counts as marked, so the tests also pass there.
        // Another failure, such as an absent attribute, gives an empty array, which does not equal
        // "false".
        if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return "false";
        return size < 0 ? QByteArray() : QByteArray(value, size);
    }

    QStringList entries(const QString &folder) const
    {
        // Hidden and System bring dot files and dangling links into the list, so a forgotten
        // temporary file shows up whatever its name.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_root;
};

} // namespace

TEST_F(ProtectedFilesTest, FolderIsCreatedOrRepairedTo0700AndMarked)
{
    // The argument names a file, but it is the parent folder that gets made, with its missing
    // ancestors; the file itself must not appear.
    const QString file = path("a/b/Klarinto/data.json");
    ASSERT_TRUE(ensureProtectedDirectory(file));
    EXPECT_EQ(modeOf(path("a/b/Klarinto")), 0700u);
    EXPECT_EQ(modeOf(path("a")), 0700u);
    EXPECT_EQ(backupMark(path("a/b/Klarinto")), "false");
    EXPECT_FALSE(QFile::exists(file));

    // An existing folder, even one we cannot enter any more, is brought back to 0700.
    for (const mode_t broken : {0755u, 0000u}) {
        // At 0000 an ordinary owner can no longer open the folder but may still chmod it, so the
        // repair cannot depend on reading it first.
        ASSERT_EQ(::chmod(QFile::encodeName(path("a/b/Klarinto")).constData(), broken), 0);
        ASSERT_TRUE(ensureProtectedDirectory(file));
        EXPECT_EQ(modeOf(path("a/b/Klarinto")), 0700u);
    }
}

TEST_F(ProtectedFilesTest, FileIsSetTo0600AndMarkedAndAMissingFileIsLeftAlone)
{
    makeFile(path("data.json"), "{}", 0644);
    ASSERT_TRUE(protectFile(path("data.json")));
    EXPECT_EQ(modeOf(path("data.json")), 0600u);
    EXPECT_EQ(backupMark(path("data.json")), "false");

    makeFile(path("locked.json"), "{}", 0000);
    ASSERT_TRUE(protectFile(path("locked.json")));
    EXPECT_EQ(modeOf(path("locked.json")), 0600u);

    // A missing file counts as success, so protection can be asked for before the first write.
    EXPECT_TRUE(protectFile(path("absent.json")));
    EXPECT_FALSE(QFile::exists(path("absent.json")));
}

TEST_F(ProtectedFilesTest, SymlinksWrongTypesAndForeignOwnersAreRefusedUntouched)
{
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("real")));
    // An explicit 0755 makes a wrongful repair visible below, since that would turn it into 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(path("real")).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(path("real"), path("linked")));
    makeFile(path("target.json"), "secret", 0644);
    ASSERT_TRUE(QFile::link(path("target.json"), path("link.json")));

    // A folder that belongs to someone else: as root we can make one; otherwise a system
    // folder owned by root serves.
    QString foreignFolder = QStringLiteral("/usr");
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("foreign")));
        ASSERT_EQ(::chmod(QFile::encodeName(path("foreign")).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(path("foreign")).constData(), 65534, 65534), 0);
        makeFile(path("foreign.json"), "x", 0644);
        ASSERT_EQ(::chown(QFile::encodeName(path("foreign.json")).constData(), 65534, 65534), 0);
        foreignFolder = path("foreign");
        EXPECT_EQ(protectFile(path("foreign.json")).error().code, FileErrorCode::foreignOwner);
        EXPECT_EQ(modeOf(path("foreign.json")), 0644u);
    }

    // The calls run while this array is being filled, from top to bottom, so the checks after the
    // loop see the disk after all six refusals.
    const struct {
        FileStatus status;
        FileErrorCode expected;
        const char *what;
    } cases[] = {
        {ensureProtectedDirectory(path("linked/data.json")), FileErrorCode::symbolicLink, "folder symlink"},
        {protectFile(path("link.json")), FileErrorCode::symbolicLink, "file symlink"},
        {writeFileAtomically(path("linked/data.json"), "x"), FileErrorCode::symbolicLink, "write into folder symlink"},
        {protectFile(path("real")), FileErrorCode::wrongType, "folder given as file"},
        {ensureProtectedDirectory(path("target.json/data.json")), FileErrorCode::wrongType, "file given as folder"},
        {ensureProtectedDirectory(foreignFolder + QStringLiteral("/data.json")), FileErrorCode::foreignOwner,
         "foreign folder"},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.status) << c.what;
        EXPECT_EQ(c.status.error().code, c.expected) << c.what << ": " << c.status.error().description().toStdString();
    }
    EXPECT_EQ(modeOf(path("real")), 0755u);
    // Also shows that the write through the symlink left no temporary file in the real folder.
    EXPECT_TRUE(entries(path("real")).isEmpty());
    EXPECT_EQ(modeOf(path("target.json")), 0644u);
    if (::geteuid() == 0) {
        EXPECT_EQ(modeOf(path("foreign")), 0755u);
    }
}

TEST_F(ProtectedFilesTest, AtomicWriteCreatesAndReplacesA0600File)
{
    // Under this mask a file created with 0600 would end up as 0400 (0600 & ~0277), so the mode
    // has to be set apart from creation. The old mask is put back before any ASSERT can leave the
    // test, because the umask belongs to the whole process.
    const mode_t previousMask = ::umask(0277); // would strip the owner's write bit
    const FileStatus created = writeFileAtomically(path("data.json"), "first");
    ::umask(previousMask);
    ASSERT_TRUE(created) << created.error().description().toStdString();
    EXPECT_EQ(contents(path("data.json")), "first");
    EXPECT_EQ(modeOf(path("data.json")), 0600u);

    // The replacement must not inherit the 0644 of the file it replaces.
    makeFile(path("data.json"), "old", 0644);
    ASSERT_TRUE(writeFileAtomically(path("data.json"), QByteArray(200'000, 'x')));
    EXPECT_EQ(contents(path("data.json")), QByteArray(200'000, 'x'));
    EXPECT_EQ(modeOf(path("data.json")), 0600u);
    EXPECT_EQ(entries(m_root.path()), QStringList{QStringLiteral("data.json")});
    EXPECT_EQ(readWholeFile(path("data.json")).value(), QByteArray(200'000, 'x'));
}

TEST_F(ProtectedFilesTest, AtomicWriteReplacesASymlinkWithoutWritingThroughIt)
{
    makeFile(path("elsewhere.json"), "theirs", 0644);
    ASSERT_TRUE(QFile::link(path("elsewhere.json"), path("data.json")));
    ASSERT_TRUE(writeFileAtomically(path("data.json"), "ours"));
    EXPECT_EQ(contents(path("elsewhere.json")), "theirs");
    EXPECT_FALSE(QFileInfo(path("data.json")).isSymLink());
    EXPECT_EQ(contents(path("data.json")), "ours");
    // Reading does not insist on 0600: this file is still 0644.
    EXPECT_EQ(readWholeFile(path("elsewhere.json")).value(), "theirs");
}

TEST_F(ProtectedFilesTest, FailedAtomicWriteLeavesNoTemporaryFile)
{
    // A non-empty folder where the file should go makes the final rename fail.
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("data.json/inside")));
    const FileStatus status = writeFileAtomically(path("data.json"), "lost");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code, FileErrorCode::renameFailed);
    // The one entry left is the blocking folder itself.
    EXPECT_EQ(entries(m_root.path()), QStringList{QStringLiteral("data.json")});

    // Writing does not create the parent folder; that takes ensureProtectedDirectory first.
    const FileStatus noFolder = writeFileAtomically(path("missing/data.json"), "lost");
    ASSERT_FALSE(noFolder);
    EXPECT_EQ(noFolder.error().code, FileErrorCode::openFailed);
}

TEST_F(ProtectedFilesTest, ReadingRefusesSymlinksAndNonRegularFiles)
{
    makeFile(path("target.json"), "x", 0600);
    ASSERT_TRUE(QFile::link(path("target.json"), path("link.json")));
    // Nobody ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    EXPECT_EQ(readWholeFile(path("link.json")).error().code, FileErrorCode::symbolicLink);
    EXPECT_EQ(readWholeFile(path("pipe")).error().code, FileErrorCode::wrongType);
    EXPECT_EQ(readWholeFile(path("absent.json")).error().code, FileErrorCode::openFailed);
}

TEST_F(ProtectedFilesTest, ProgramFolderFallsBackToTheRuntimeFolderButNeverFurther)
{
    const QString data = path("data");
    const QString runtime = path("runtime");
    ASSERT_TRUE(QDir(m_root.path()).mkpath(QStringLiteral("runtime")));

    // The data folder does not exist yet, so it is created along with the Klarinto folder in it.
    const FileResult<QString> normal = programDirectory({data, runtime});
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal.value(), data + QStringLiteral("/Klarinto"));
    EXPECT_EQ(modeOf(normal.value()), 0700u);

    makeFile(path("blocked"), "", 0600); // a file where the data folder would have to be
    const FileResult<QString> fallback = programDirectory({path("blocked"), runtime});
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback.value(), runtime + QStringLiteral("/Klarinto"));

    // With an empty runtime folder no candidate is left, and the result is an error rather than
    // some other place.
    EXPECT_EQ(programDirectory({path("blocked"), QString()}).error().code, FileErrorCode::noProgramDirectory);
    // A relative path is refused, as its meaning would change with the working directory.
    EXPECT_EQ(programDirectory({QStringLiteral("relative/data"), QString()}).error().code,
              FileErrorCode::noProgramDirectory);
}
