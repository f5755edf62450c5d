#pragma once

#include <QString>

namespace klarinto {

// The token with which a RemoteDesktop portal of version 2 or later restores the user's consent
// at the next start, kept in a file of its own that only the user may read or write (mode 0600),
// beside the settings.
//
// Not in the Secret Service: a keyring that is locked at login (an automatic login, a desktop
// without PAM unlocking) would answer with an unlock dialog of its own, one dialog for another,
// while an unlocked keyring gives the token to any program of the user just as the file does. So
// the token is kept from the machine's other users, as the keyring would keep it; the portal
// takes each token once and hands out a new one.
class PortalRestoreToken
{
public:
    // An empty path keeps nothing: every start asks.
    explicit PortalRestoreToken(QString filePath = {}) : m_filePath(std::move(filePath)) {}

    // The file's path beside the settings of a default settings store.
    static QString defaultFilePath();

    const QString &filePath() const { return m_filePath; }
    // The stored token; empty when there is none or the file cannot be read.
    QString load() const;
    // Replaces the stored token; an empty token removes the file. False when it could not be
    // written without others being able to read it.
    bool store(const QString &token) const;

private:
    QString m_filePath;
};

} // namespace klarinto
