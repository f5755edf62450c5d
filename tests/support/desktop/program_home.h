#pragma once

#include "xtest_keyboard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>

namespace klarinto::testing {

// Folders of its own for the real program: its settings, data and single-instance socket, and the
// small test model instead of the download. Onboarding counts as done unless the settings say more.
class ProgramHome
{
public:
    explicit ProgramHome(const QByteArray &settings = "[General]\nhasCompletedOnboarding=true\n")
    {
        QDir(m_home.path()).mkpath(QStringLiteral("config/Klarinto"));
        QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(m_home.filePath(QStringLiteral("config/Klarinto/Klarinto.conf")));
        if (config.open(QIODevice::WriteOnly)) config.write(settings);
    }

    QProcessEnvironment environment(const QString &modelFolder) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        // The runtime folder holds the single-instance socket; the desktop's audio server, whose
        // socket lives in the desktop's own runtime folder, stays reachable.
        const QString desktopRuntime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!desktopRuntime.isEmpty() && !environment.contains(QStringLiteral("PULSE_SERVER")))
            environment.insert(QStringLiteral("PULSE_SERVER"),
                               QStringLiteral("unix:") + desktopRuntime + QStringLiteral("/pulse/native"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("KLARINTO_SPEECH_MODEL_FOLDER"), modelFolder);
        environment.insert(QStringLiteral("KLARINTO_SKIP_PERMISSION_PROMPTS"), QStringLiteral("1"));
        return environment;
    }

    // Where the program keeps its files (its history among them).
    QString programFolder() const { return m_home.filePath(QStringLiteral("data/Klarinto")); }
    // The program's settings file.
    QString configFile() const { return m_home.filePath(QStringLiteral("config/Klarinto/Klarinto.conf")); }

    // A value of the settings file as it is on disk now. Each reading goes through a copy under a
    // name of its own: QSettings keeps what it read of a file for the whole process and reads it
    // again only when the file's size or time changes, and a reading that overlaps the program's
    // replacement of the file can keep the old contents under the new file's size and time, so
    // every later reading of that name would report the old value.
    QVariant storedSetting(const QString &key) const
    {
        QFile stored(configFile());
        if (!stored.open(QIODevice::ReadOnly)) return {};
        const QByteArray contents = stored.readAll();
        QTemporaryDir copies;
        const QString copy = copies.filePath(QStringLiteral("settings.conf"));
        QFile written(copy);
        if (!written.open(QIODevice::WriteOnly) || written.write(contents) != contents.size()) return {};
        written.close();
        return QSettings(copy, QSettings::IniFormat).value(key);
    }

private:
    QTemporaryDir m_home;
};

// Waits on the desktop at its own pace: longer than a unit test would.
inline bool waitUntil(const std::function<bool()> &condition, int milliseconds = 15000)
{
    return processEventsUntil(condition, milliseconds);
}

} // namespace klarinto::testing
