#include "platform/shader_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <sys/statvfs.h>

namespace klarinto {

namespace {

QString absoluteVariable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

// Free bytes for an unprivileged writer on the file system that holds `folder` (or the nearest
// parent that exists); nothing when it cannot be told.
std::optional<std::uint64_t> roomFor(QString folder)
{
    while (!folder.isEmpty() && !QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) break;
        folder = parent;
    }
    struct statvfs info {};
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &info) != 0) return std::nullopt;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

} // namespace

QString shaderCacheFolder()
{
    if (const QString configured = absoluteVariable("MESA_SHADER_CACHE_DIR"); !configured.isEmpty()) return configured;
    if (const QString cache = absoluteVariable("XDG_CACHE_HOME"); !cache.isEmpty()) return cache;
    const QString home = absoluteVariable("HOME");
    return home.isEmpty() ? QString() : home + QStringLiteral("/.cache");
}

bool turnOffShaderCacheWithoutRoom(std::uint64_t roomNeeded)
{
    if (qEnvironmentVariableIsSet("MESA_SHADER_CACHE_DISABLE")) return false;
    const QString folder = shaderCacheFolder();
    // Without a folder Mesa has no cache to write either.
    if (folder.isEmpty()) return false;
    const std::optional<std::uint64_t> room = roomFor(folder);
    if (room && *room >= roomNeeded) return false;
    qputenv("MESA_SHADER_CACHE_DISABLE", "true");
    return true;
}

} // namespace klarinto
