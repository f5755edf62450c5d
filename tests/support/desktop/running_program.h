#pragma once

// The real program in a throw-away desktop (X11 or Wayland) beside a StatusNotifier host, Dutch
// speech for its microphone, and its history as its own reader sees it: what the whole-dictation
// tests of both desktops share.

#include "history/dictation_history_store.h"
#include "platform/freedesktop/keychain_history_key_store.h"
#include "program_home.h"
#include "program_stacks.h"
#include "status_notifier.h"
#include "support/task_wait.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace klarinto::testing {

inline const QString readyTitle = QStringLiteral("Klarinto · Klaar om te dicteren");
inline const QString listeningTitle = QStringLiteral("Klarinto · Luisteren");
// Followed by the keys that stop it.
inline const QString handsFreeTitle = QStringLiteral("Klarinto · Handsfree luisteren");

// The program's tray item's tooltip tells when it is ready and when it listens; with a tray the
// program starts without its window, so nothing of it takes the focus.
struct RunningProgram {
    explicit RunningProgram(const QByteArray &settings = "[General]\nhasCompletedOnboarding=true\n",
                            const std::function<void(QProcessEnvironment &)> &adjust = {})
        : home(settings), program(QStringLiteral(KLARINTO_PROGRAM), {}, environmentOf(home, adjust))
    {
        EXPECT_TRUE(program.started());
        // The item comes once the program's window system and views are up: on a loaded machine,
        // with two releases' tests side by side, that has taken longer than 15 s.
        EXPECT_TRUE(waitUntil([this] { return (item = registeredItem(program.pid())).has_value(); }, 60000))
            << "the program registered no item with the watcher";
    }
    // After a whole dictation the program still quits cleanly: nothing left running or leaked.
    ~RunningProgram() { quit(); }
    void quit()
    {
        QProcess &process = program.process();
        if (process.state() == QProcess::NotRunning && m_quit) return;
        m_quit = true;
        process.terminate();
        // A quit is bounded (2 s for the work under way, 5 s for the clipboard's keeper), but
        // beside two releases' tests on a busy machine it has taken several times its 0.6 s.
        if (!process.waitForFinished(30000)) {
            ADD_FAILURE() << "the program did not quit\n" << threadStacks(process.processId()).toStdString();
            return;
        }
        // After a crash the exit code is the signal that ended the program.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "signal " << process.exitCode();
        EXPECT_EQ(process.exitCode(), 0);
    }
    QString status() const { return item ? toolTipTitle(*item) : QString(); }
    bool waitForStatus(const QString &title, int milliseconds)
    {
        return waitUntil([&] { return status() == title; }, milliseconds);
    }
    static QProcessEnvironment environmentOf(const ProgramHome &home,
                                             const std::function<void(QProcessEnvironment &)> &adjust)
    {
        QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
        if (adjust) adjust(environment);
        return environment;
    }

    ProgramHome home;
    StatusNotifierHost host;
    Child program;
    std::optional<NotifierItem> item;

private:
    bool m_quit = false;
};

// Dutch speech as espeak-ng speaks it, in a WAV file.
inline QString dutchSpeech(const QTemporaryDir &folder)
{
    const QString file = folder.filePath(QStringLiteral("spraak.wav"));
    const int rc = QProcess::execute(QStringLiteral("espeak-ng"),
                                     {QStringLiteral("-v"), QStringLiteral("nl"), QStringLiteral("-w"), file,
                                      QStringLiteral("Goedemorgen allemaal. Vandaag dicteer ik een korte brief aan "
                                                     "de gemeente over de nieuwe fietsenstalling bij het station.")});
    return rc == 0 ? file : QString();
}

// Plays the file into the desktop's microphone (the monitor of its null sink) and returns once it
// has been played.
inline bool playIntoMicrophone(const QString &file)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=klarinto_sink"), file});
    return player.waitForFinished(30000) && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

// The history as the program's own reader sees it, with the key from the desktop's keyring.
inline QList<DictationHistoryRecord> history(const ProgramHome &home)
{
    KeychainHistoryEncryptionKeyStore::Options options;
    options.lockFilePath = home.programFolder() + QStringLiteral("/history-key.lock");
    DictationHistoryStore store(std::make_shared<KeychainHistoryEncryptionKeyStore>(options),
                                home.programFolder() + QLatin1Char('/') +
                                    QLatin1String(DictationHistoryStore::historyFileName));
    test::waitOn(store.settled());
    return store.records();
}

} // namespace klarinto::testing
