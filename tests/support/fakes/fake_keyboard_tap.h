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
        if (failStart)
            return {};
        handler_ = std::move(handler);
        return {true, unavailableOptionalChords};
    }
    void stop() override
    {
        ++stopCount;
        handler_ = nullptr;
    }
    QString functionKeyLabel() const override { return label; }

    bool isStarted() const { return bool(handler_); }
    // The verdict of the listener, or nothing when no listener is started.
    std::optional<KeyEventVerdict> send(const KeyEvent &event)
    {
        if (!handler_)
            return std::nullopt;
        return handler_(event);
    }

    bool failStart = false;
    std::vector<GlobalHotkeyConfiguration> unavailableOptionalChords;
    QString label = QStringLiteral("Rechter Ctrl");
    std::optional<KeyboardTapRequest> lastRequest;
    int startCount = 0;
    int stopCount = 0;

private:
    Handler handler_;
};

} // namespace klarinto::testing
