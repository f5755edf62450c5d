#pragma once
// The real program on the road of a dictation in the throw-away desktop: started beside a
// StatusNotifier host on the small test model, Dutch speech from espeak-ng played into the
// desktop's microphone while the hold key is down, and the window in front.

#include "loopback_http_server.h"
#include "program_home.h"
#include "status_notifier.h"
#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>

namespace klarinto::testing {

inline const QString readyTitle = QStringLiteral("Klarinto · Klaar om te dicteren");
inline const QString listeningTitle = QStringLiteral("Klarinto · Luisteren");

// The program beside a StatusNotifier host, whose item's tooltip tells when it is ready and when it
// listens; with a tray the program starts without its window, so nothing of it takes the focus.
struct RunningProgram {
    explicit RunningProgram(const QByteArray &settings = "[General]\nhasCompletedOnboarding=true\n") : home(settings)
    {
        EXPECT_TRUE(program.started());
        EXPECT_TRUE(waitUntil([this] { return (item = registeredItem()).has_value(); }))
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
        EXPECT_TRUE(process.waitForFinished(10000)) << "the program did not quit";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
    QString status() const { return item ? toolTipTitle(*item) : QString(); }
    bool waitForStatus(const QString &title, int milliseconds)
    {
        return waitUntil([&] { return status() == title; }, milliseconds);
    }

    ProgramHome home;
    StatusNotifierHost host;
    Child program{QStringLiteral(KLARINTO_PROGRAM), {}, home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER))};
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

// A whole dictation the way a user makes one: the hold key down, speech, the key up.
inline void dictate(RunningProgram &running, const QString &speech)
{
    XTestKeyboard keyboard;
    keyboard.press(XK_Control_R);
    ASSERT_TRUE(running.waitForStatus(listeningTitle, 20000))
        << "holding the key did not start listening: " << running.status().toStdString();
    EXPECT_TRUE(playIntoMicrophone(speech)) << "the speech could not be played";
    // The capture keeps a short tail after the release; the audio server's latency comes first.
    processEventsUntil([] { return false; }, 400);
    keyboard.release(XK_Control_R);
}

inline bool isActive(X11Windows &windows, qint64 pid)
{
    const std::optional<xcb_window_t> active = windows.activeWindow();
    return active && *active != XCB_NONE && windows.cardinal(*active, "_NET_WM_PID") == std::uint32_t(pid);
}

// A local language model that only breaks the dictated text into two lines (the same words, so
// the program inserts its rewrite as it is).
inline test::HttpResponse twoLines(const test::HttpRequest &request)
{
    const QJsonArray messages =
        QJsonDocument::fromJson(request.body).object().value(QStringLiteral("messages")).toArray();
    QString text =
        messages.isEmpty() ? QString() : messages.last().toObject().value(QStringLiteral("content")).toString();
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() >= 2) {
        const qsizetype half = words.size() / 2;
        text = QStringList(words.mid(0, half)).join(QLatin1Char(' ')) + QLatin1Char('\n') +
               QStringList(words.mid(half)).join(QLatin1Char(' '));
    }
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), text}};
    const QJsonObject answer{
        {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
    return test::HttpResponse::json(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace klarinto::testing
