#pragma once

// A user's keys and key bindings in the sway (wlroots) desktop of scripts/wayland-session.sh:
// keys come from a virtual keyboard of wtype's, which sway takes as the seat's keyboard; the
// bindings are the lines a user writes into sway's configuration, given to the running sway over
// its IPC (swaymsg).

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace klarinto::testing {

inline bool onSway()
{
    return qEnvironmentVariable("KLARINTO_WAYLAND_COMPOSITOR") == QLatin1String("sway");
}

inline bool swaymsg(const QString &command)
{
    QProcess message;
    message.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    message.start(QStringLiteral("swaymsg"), {command});
    const bool finished = message.waitForFinished(10000) && message.exitStatus() == QProcess::NormalExit;
    return finished && message.exitCode() == 0 && message.readAllStandardOutput().contains("\"success\": true");
}

// A harmless key (Shift) in the focused window. wlroots lets a window take the clipboard only with
// the serial of an input event it had, as any window a user copies in has had.
inline bool typeInFocusedWindow()
{
    return QProcess::execute(QStringLiteral("wtype"), {QStringLiteral("-P"), QStringLiteral("Shift_L"),
                                                       QStringLiteral("-p"), QStringLiteral("Shift_L")}) == 0;
}

// The bindings of the program's help for hold-to-talk with Ctrl+Alt+V, which run `klarinto` with
// the running program's environment (a script of that name stands in for the installed one), for as
// long as this object lives.
class SwayDictationBindings
{
public:
    explicit SwayDictationBindings(const QString &program, const QProcessEnvironment &environment)
    {
        QFile script(m_folder.filePath(QStringLiteral("klarinto")));
        if (!script.open(QIODevice::WriteOnly)) return;
        QByteArray text = "#!/bin/sh\n";
        static const QRegularExpression shellName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
        for (const QString &variable : environment.keys())
            if (shellName.match(variable).hasMatch())
                text += "export " + variable.toUtf8() + "=" + quoted(environment.value(variable)) + "\n";
        text += "exec " + quoted(program) + " \"$@\"\n";
        script.write(text);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString command = script.fileName();
        m_bound = swaymsg(QStringLiteral("bindsym --no-repeat Ctrl+Alt+v exec %1 --dictation-pressed").arg(command)) &&
                  swaymsg(QStringLiteral("bindsym --release Ctrl+Alt+v exec %1 --dictation-released").arg(command));
    }
    ~SwayDictationBindings()
    {
        swaymsg(QStringLiteral("unbindsym --release Ctrl+Alt+v"));
        swaymsg(QStringLiteral("unbindsym Ctrl+Alt+v"));
    }
    bool isBound() const { return m_bound; }

private:
    static QByteArray quoted(const QString &value) { return "'" + value.toUtf8().replace("'", "'\\''") + "'"; }

    QTemporaryDir m_folder;
    bool m_bound = false;
};

// Ctrl+Alt+V held down on a keyboard of its own until `release()` (or the end of this object).
// Whether a command that sway started for a press or a release of the chord still runs. Each is a
// process of its own that hands its message to the running program; under load one may still be
// starting when the next chord is pressed, and a release that arrives after that press ends the
// new dictation before any audio came in.
inline bool chordCommandsRunning()
{
    QProcess pgrep;
    pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("[-]-dictation-(pressed|released)")});
    return pgrep.waitForFinished(5000) && pgrep.exitCode() == 0;
}

class HeldChord
{
public:
    HeldChord()
    {
        // wtype presses, then reads text to type from its input until that closes, then releases.
        m_keys.setProcessChannelMode(QProcess::ForwardedChannels);
        m_keys.start(QStringLiteral("wtype"),
                     {QStringLiteral("-M"), QStringLiteral("ctrl"), QStringLiteral("-M"), QStringLiteral("alt"),
                      QStringLiteral("-P"), QStringLiteral("v"), QStringLiteral("-"), QStringLiteral("-p"),
                      QStringLiteral("v"), QStringLiteral("-m"), QStringLiteral("alt"), QStringLiteral("-m"),
                      QStringLiteral("ctrl")});
        m_pressed = m_keys.waitForStarted();
    }
    ~HeldChord() { release(); }
    bool isPressed() const { return m_pressed; }
    bool release()
    {
        if (!m_pressed) return m_released;
        m_pressed = false;
        m_keys.closeWriteChannel();
        m_released =
            m_keys.waitForFinished(10000) && m_keys.exitStatus() == QProcess::NormalExit && m_keys.exitCode() == 0;
        return m_released;
    }

private:
    QProcess m_keys;
    bool m_pressed = false;
    bool m_released = false;
};

} // namespace klarinto::testing
