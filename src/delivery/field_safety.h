#pragma once

// Field safety, text-input framework and route decision of a delivery: pure rules, read
// from what the Accessibility port reports about a field and the application it belongs to.

#include "platform/application_directory.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace klarinto {

enum class AccessibilityFieldSafety { regular, secure, unknown };

enum class TextInputFrameworkKind { native, electron, chromium };

enum class TextInsertionRoute { direct, clipboardPaste, secureField, unverifiedField };

// What gives an application's toolkit away on Linux: the AT-SPI toolkit name of its
// application object and the files it ships beside its executable (paths relative to the
// executable's folder, such as "resources/app.asar").
struct TextInputFrameworkEvidence {
    QString toolkitName;
    QStringList filesBesideExecutable;
};

bool isMeaningfulAccessibilityString(const QString &text);

AccessibilityFieldSafety classifyFieldSafety(const std::optional<QString> &role, const std::optional<QString> &subrole);

TextInputFrameworkKind classifyTextInputFramework(const TextInputFrameworkEvidence &evidence);

// The files whose presence `classifyTextInputFramework` looks at, for the port to probe.
const QStringList &textInputFrameworkProbeFiles();

// Terminal emulators, by desktop-entry id or WM_CLASS (compared without letter case). A
// terminal reads a Control-V as a key for the program it runs, so it is pasted into with
// Control-Shift-V and never sent Control-C.
bool isTerminalApplication(const std::optional<QString> &bundleIdentifier);
// By its desktop-entry id or its window class.
bool isTerminalApplication(const RunningApplication &application);
// Terminals that offer no Accessibility at all (by window class): they are pasted into through
// the primary selection with Shift-Insert, and their selection is read from the primary
// selection they own.
bool isTerminalWithoutAccessibility(const RunningApplication &application);

TextInsertionRoute insertionRoute(const std::optional<QString> &bundleIdentifier, TextInputFrameworkKind kind,
                                  AccessibilityFieldSafety safety, bool focusedFieldIsTerminal = false);

} // namespace klarinto
