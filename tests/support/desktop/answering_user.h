#pragma once

#include "x11_windows.h"
#include "xtest_keyboard.h"

#include <QTimer>

#include <functional>
#include <vector>

namespace klarinto::testing {

// The title of xfce4-terminal's warning before it pastes several lines.
inline constexpr char terminalPasteWarningTitle[] = "Warning: Potentially Unsafe Paste";

// The warning's Paste button by its underlined letter. Return alone presses whichever button has
// the focus, and that is Paste in xfce4-terminal 1.0 but Cancel from 1.1 on.
inline const std::vector<xcb_keysym_t> terminalPasteConfirmation{0xffe9 /* Alt_L */, 'p'};

// A user who answers a window with the given title once it has been in front for three seconds
// (time to read it), with one key or chord: Escape cancels,
// `terminalPasteConfirmation` pastes. `beforeAnswer` runs right before each answer.
class AnsweringUser
{
public:
    AnsweringUser(std::vector<xcb_keysym_t> answer, QByteArray title = terminalPasteWarningTitle,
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
            XTestKeyboard().chord(answer);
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
