#include "platform/freedesktop/portal_restore_token.h"

#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace klarinto {

namespace {

constexpr qint64 tokenLimit = 4096;

} // namespace

QString PortalRestoreToken::defaultFilePath()
{
    return QSettingsStore::defaultSiblingPath(QStringLiteral("remote-desktop-token"));
}

QString PortalRestoreToken::load() const
{
    if (m_filePath.isEmpty()) return {};
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A token is one short line of ASCII; anything else is not one of ours.
    const QByteArray bytes = file.read(tokenLimit + 1).trimmed();
    if (bytes.size() > tokenLimit || bytes.contains('\n')) return {};
    for (const char c : bytes)
        if (c < 0x21 || c > 0x7e) return {};
    return QString::fromLatin1(bytes);
}

bool PortalRestoreToken::store(const QString &token) const
{
    if (m_filePath.isEmpty()) return false;
    if (token.isEmpty()) return QFile::remove(m_filePath) || !QFile::exists(m_filePath);
    if (!QDir().mkpath(QFileInfo(m_filePath).path())) return false;
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Narrowed before the first byte goes in: a new file starts as 0666 less the umask.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    file.write(token.toLatin1());
    file.write("\n");
    return file.commit();
}

} // namespace klarinto
