#pragma once

// The one place that picks the ports' backends for the session the program runs in. Everything
// else sees the ports only.

#include "platform/accessibility.h"
#include "platform/application_directory.h"
#include "platform/audio_input.h"
#include "platform/clipboard.h"
#include "platform/desktop_session.h"
#include "platform/history_key_store.h"
#include "platform/keyboard_synthesizer.h"
#include "platform/keyboard_tap.h"
#include "platform/permission_probes.h"
#include "platform/window_focus.h"

#include <functional>
#include <memory>

namespace klarinto {

struct SessionBackends {
    std::unique_ptr<ApplicationDirectory> applications;
    std::unique_ptr<AccessibilityPort> accessibility;
    std::unique_ptr<ClipboardPort> clipboard;
    std::unique_ptr<KeyboardSynthesizer> keyboard;
    std::unique_ptr<WindowFocus> windowFocus;
    // A keyboard tap for each start of the shortcut listener; holdKey: an X keysym name.
    std::function<std::shared_ptr<KeyboardTap>(const QString &holdKey)> makeKeyboardTap;
    std::function<std::unique_ptr<AudioInput>()> makeAudioInput;
    std::function<std::shared_ptr<PermissionProbes>()> makePermissionProbes;
    std::function<std::shared_ptr<HistoryEncryptionKeyStore>()> makeHistoryKeyStore;
};

// Main thread, after the application object exists (the clipboard backend needs it).
SessionBackends makeSessionBackends(const DesktopSession &session);

} // namespace klarinto
