/*
 * Decides how text may enter a field, using only values the caller has already gathered. Role and
 * subrole give a safety class, while toolkit name and shipped files give a framework kind. Both
 * meet in `insertionRoute`, which also weighs whether the target is a terminal and returns one
 * route. Missing or malformed evidence about a field ends in unknown rather than regular. The
 * functions keep no state apart from constant lookup tables.
 */
#include "delivery/field_safety.h"

#include "delivery/unicode_text.h"
#include "platform/accessibility_mapping.h"

#include <QSet>

namespace klarinto {

// Padding counts as malformed, not as something to repair: "AXTextField" passes, while "
// AXTextField" differs from its trimmed form and fails. Empty text and "AXUnknown" fail too.
bool isMeaningfulAccessibilityString(const QString &text)
{
    const QString trimmed = delivery_text::trimmedWhitespace(text);
    return !trimmed.isEmpty() && trimmed == text && text != QLatin1String("AXUnknown");
}

AccessibilityFieldSafety classifyFieldSafety(const std::optional<QString> &role, const std::optional<QString> &subrole)
{
    if (!role) return AccessibilityFieldSafety::unknown;
    // Comes before the editable check, so a plain text field with a secure subrole is still
    // secure. An absent subrole compares unequal here and needs no test of its own.
    if (*role == accessibilityRoleSecureTextField || subrole == accessibilityRoleSecureTextField)
        return AccessibilityFieldSafety::secure;
    const bool editableRole = *role == accessibilityRoleTextField || *role == accessibilityRoleTextArea;
    // A missing subrole is acceptable, but one that is present and empty, padded or "AXUnknown"
    // makes the field unknown, even when the role is a text field.
    if (isMeaningfulAccessibilityString(*role) && editableRole &&
        (!subrole || isMeaningfulAccessibilityString(*subrole)))
        return AccessibilityFieldSafety::regular;
    return AccessibilityFieldSafety::unknown;
}

namespace {
const QStringList electronFiles = {QStringLiteral("resources/app.asar"), QStringLiteral("resources/electron.asar"),
                                   QStringLiteral("resources/default_app.asar")};
const QStringList chromiumFiles = {QStringLiteral("chrome_100_percent.pak"), QStringLiteral("v8_context_snapshot.bin"),
                                   QStringLiteral("snapshot_blob.bin")};

// Only the found names are lowercased, so entries in `wanted` must be lowercase already. The whole
// relative path is compared: "Resources/App.asar" matches "resources/app.asar", a bare "app.asar"
// does not.
bool containsAny(const QStringList &files, const QStringList &wanted)
{
    for (const QString &file : files) {
        const QString lower = delivery_text::lowercased(file);
        if (wanted.contains(lower)) return true;
    }
    return false;
}
} // namespace

const QStringList &textInputFrameworkProbeFiles()
{
    // Joined from the same lists the classifier uses, so a marker added to either one is probed
    // for as well.
    static const QStringList all = electronFiles + chromiumFiles;
    return all;
}

TextInputFrameworkKind classifyTextInputFramework(const TextInputFrameworkEvidence &evidence)
{
    // Electron first: its windows also call their toolkit Chromium.
    if (containsAny(evidence.filesBesideExecutable, electronFiles)) return TextInputFrameworkKind::electron;
    if (accessibilityToolkitFromName(evidence.toolkitName) == AccessibilityToolkit::chromium)
        return TextInputFrameworkKind::chromium;
    // Reached when the toolkit name did not settle it; one of these files is then enough.
    if (containsAny(evidence.filesBesideExecutable, chromiumFiles)) return TextInputFrameworkKind::chromium;
    return TextInputFrameworkKind::native;
}

bool isTerminalApplication(const std::optional<QString> &bundleIdentifier)
{
    // Filled once, on the first call. Entries must be lowercase and without ".desktop", because
    // the lookup id is brought into that form.
    static const QSet<QString> terminals = [] {
        QSet<QString> set;
        for (const char *name : {"org.gnome.terminal",
                                 "gnome-terminal",
                                 "gnome-terminal-server",
                                 "org.gnome.console",
                                 "kgx",
                                 "org.gnome.ptyxis",
                                 "org.kde.konsole",
                                 "konsole",
                                 "org.kde.yakuake",
                                 "yakuake",
                                 "xterm",
                                 "uxterm",
                                 "urxvt",
                                 "rxvt",
                                 "rxvt-unicode",
                                 "kitty",
                                 "alacritty",
                                 "org.wezfurlong.wezterm",
                                 "wezterm",
                                 "com.gexperts.tilix",
                                 "tilix",
                                 "xfce4-terminal",
                                 "terminator",
                                 "lxterminal",
                                 "mate-terminal",
                                 "qterminal",
                                 "foot",
                                 "footclient",
                                 "st",
                                 "st-256color",
                                 "guake",
                                 "tilda",
                                 "sakura",
                                 "terminology",
                                 "cool-retro-term",
                                 "eterm",
                                 "io.elementary.terminal",
                                 "deepin-terminal",
                                 "blackbox",
                                 "com.raggesilver.blackbox"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    if (!bundleIdentifier) return false;
    QString id = delivery_text::lowercased(*bundleIdentifier);
    // Eight is the length of ".desktop". Lowercasing came first, so "Org.Kde.Konsole.Desktop" also
    // ends up as "org.kde.konsole".
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    return terminals.contains(id);
}

bool isTerminalApplication(const RunningApplication &application)
{
    return isTerminalApplication(application.bundleIdentifier) || isTerminalApplication(application.windowClass);
}

bool isTerminalWithoutAccessibility(const RunningApplication &application)
{
    static const QSet<QString> classes = [] {
        QSet<QString> set;
        for (const char *name : {"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode", "st", "st-256color", "kitty",
                                 "alacritty", "org.wezfurlong.wezterm", "eterm", "aterm", "mlterm", "zutty"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    // Either name is enough, and an absent one is skipped. An application with neither counts as
    // not being such a terminal.
    for (const auto &name : {application.windowClass, application.bundleIdentifier}) {
        if (!name) continue;
        QString id = delivery_text::lowercased(*name);
        if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
        if (classes.contains(id)) return true;
    }
    return false;
}

// The order of the tests is the rule. Secure beats everything, so a password field in an Electron
// window is never pasted into. Framework and terminal come before unknown safety: an unknown field
// in a Chromium application gets `clipboardPaste`, the same field in a native application gets
// `unverifiedField`. Only a regular field in a native application that is no terminal reaches
// `direct`.
TextInsertionRoute insertionRoute(const std::optional<QString> &bundleIdentifier, TextInputFrameworkKind kind,
                                  AccessibilityFieldSafety safety, bool focusedFieldIsTerminal)
{
    if (safety == AccessibilityFieldSafety::secure) return TextInsertionRoute::secureField;
    if (kind != TextInputFrameworkKind::native) return TextInsertionRoute::clipboardPaste;
    if (focusedFieldIsTerminal || isTerminalApplication(bundleIdentifier)) return TextInsertionRoute::clipboardPaste;
    if (safety == AccessibilityFieldSafety::unknown) return TextInsertionRoute::unverifiedField;
    return TextInsertionRoute::direct;
}

} // namespace klarinto
