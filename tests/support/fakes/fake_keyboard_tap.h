#pragma once

#include "platform/keyboard_tap.h"

#include <optional>

namespace klarinto::testing {

// Hands scripted key events to whatever listener started it.
class FakeKeyboardTap : public KeyboardTap
{
public:
    KeyboardTapStart start(const KeyboardTapRequest &request, Handler handler) override
    {
        ++startCount;
        lastRequest = request;
        if (failStart) return {};
        m_handler = std::move(handler);
        return {true, unavailableOptionalChords, std::nullopt};
    }
    void stop() override
    {
        ++stopCount;
        m_handler = nullptr;
    }
    QString functionKeyLabel() const override { return label; }

    bool isStarted() const { return bool(m_handler); }
    // The verdict of the listener, or nothing when no listener is started.
    std::optional<KeyEventVerdict> send(const KeyEvent &event)
    {
        if (!m_handler) return std::nullopt;
        return m_handler(event);
    }

    bool failStart = false;
    std::vector<GlobalHotkeyConfiguration> unavailableOptionalChords;
    QString label = QStringLiteral("Rechter Ctrl");
    std::optional<KeyboardTapRequest> lastRequest;
    int startCount = 0;
    int stopCount = 0;

private:
    Handler m_handler;
};

} // namespace klarinto::testing
