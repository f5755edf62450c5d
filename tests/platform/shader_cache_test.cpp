/*
 * Checks where the Mesa shader cache is looked for and when it is switched off for lack of room.
 * Both answers come from environment variables, so each case runs in a scope of its own with a
 * Variables object that sets them and puts the old ones back.
 */
#include "platform/shader_cache.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace klarinto;

namespace {

// Sets the variables for the test's lifetime and restores them after.
class Variables
{
public:
    // All four are cleared before the given ones are set, so a case sees only what it names,
    // whatever the environment of the test run holds.
    Variables(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const char *name : {"MESA_SHADER_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR", "XDG_CACHE_HOME", "HOME"}) {
            m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qunsetenv(name);
        }
        for (const auto &[name, value] : values) qputenv(name, value);
    }
    ~Variables()
    {
        for (const auto &saved : m_saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        // qgetenv returns an empty array both for an unset variable and for an empty one, so this
        // flag is needed to restore the right one.
        bool set;
        QByteArray value;
    };
    std::vector<Saved> m_saved;
};

std::uint64_t freeBytes(const QString &folder)
{
    struct statvfs info {};
    EXPECT_EQ(::statvfs(QFile::encodeName(folder).constData(), &info), 0);
    // Counts the blocks open to ordinary users: 1,000 blocks of 4,096 bytes give 4,096,000.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

} // namespace

TEST(ShaderCache, TheCacheFolderFollowsMesasOwnOrder)
{
    {
        const Variables v{{"MESA_SHADER_CACHE_DIR", "/srv/mesa"}, {"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/a"}};
        EXPECT_EQ(shaderCacheFolder(), QStringLiteral("/srv/mesa"));
    }
    {
        const Variables v{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/a"}};
        EXPECT_EQ(shaderCacheFolder(), QStringLiteral("/x/cache"));
    }
    {
        const Variables v{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/a"}};
        EXPECT_EQ(shaderCacheFolder(), QStringLiteral("/home/a/.cache"));
    }
}

// The room is measured on the file system the cache would be made on, from the nearest folder that
// exists; less than asked for, or no answer, switches the cache off, and the user's own choice stands.
TEST(ShaderCache, TooLittleRoomSwitchesTheCacheOffAndTheUsersChoiceStands)
{
    QTemporaryDir home;
    const std::uint64_t room = freeBytes(home.path());
    const QByteArray missingCache = QFile::encodeName(home.filePath(QStringLiteral("not/yet/made")));
    {
        // Half of the measured room leaves a margin for other programs writing to the disk
        // meanwhile.
        const Variables v{{"XDG_CACHE_HOME", missingCache}};
        EXPECT_FALSE(turnOffShaderCacheWithoutRoom(room / 2));
        EXPECT_FALSE(qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE"));
    }
    {
        const Variables v{{"XDG_CACHE_HOME", missingCache}};
        // The added 1 keeps the request above the room even on a full disk, where doubling 0 would
        // still ask for 0.
        EXPECT_TRUE(turnOffShaderCacheWithoutRoom(room * 2 + 1));
        EXPECT_EQ(qgetenv("MESA_SHADER_CACHE_DISABLE"), QByteArray("true"));
    }
    {
        // The room is too small here as well, but a variable that is already set is left as it is,
        // even at "false".
        const Variables v{{"XDG_CACHE_HOME", missingCache}, {"MESA_SHADER_CACHE_DISABLE", "false"}};
        EXPECT_FALSE(turnOffShaderCacheWithoutRoom(room * 2 + 1));
        EXPECT_EQ(qgetenv("MESA_SHADER_CACHE_DISABLE"), QByteArray("false"));
    }
}
