#pragma once
// What the X11 desktop's tests of a whole dictation share beyond the running program: the hold key
// held on the X server while Dutch speech plays into the desktop's microphone, the window in front,
// and a local language model that breaks the dictated text into two lines.

#include "loopback_http_server.h"
#include "running_program.h"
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
