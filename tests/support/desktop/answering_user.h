#pragma once

#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QTimer>

#include <functional>

namespace klarinto::testing {

// The title of xfce4-terminal's warning before it pastes several lines.
inline constexpr char terminalPasteWarningTitle[] = "Warning: Potentially Unsafe Paste";

// A user who answers a window with the given title once it has been in front for three seconds
// (time to read it), with one key: Return presses the button with the focus, Escape cancels.
// `beforeAnswer` runs right before each answer.
class AnsweringUser
{
public:
    AnsweringUser(xcb_keysym_t answer, QByteArray title = terminalPasteWarningTitle,
                  std::function<void()> beforeAnswer = {})
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer, title, beforeAnswer] {
            const auto active = m_windows.activeWindow();
            if (!active || m_windows.name(*active) != title) {
                m_shownFor = 0;
                return;
            }
            if (++m_shownFor < 30) return;
            m_shownFor = 0;
            ++answers;
            if (beforeAnswer) beforeAnswer();
            XTestKeyboard().tap(answer);
        });
        m_timer.start(100);
    }
    int answers = 0;

private:
    X11Windows m_windows;
    QTimer m_timer;
    int m_shownFor = 0;
};

} // namespace klarinto::testing
