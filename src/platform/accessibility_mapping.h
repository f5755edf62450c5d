#pragma once

// How the AT-SPI interface is read as the delivery services expect: role names, toolkits,
// text offsets and the length argument of an insertion. Pure functions, no D-Bus.

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace klarinto {

// Role names the delivery services reason with; the AT-SPI backend maps its roles onto them.
inline const QString accessibilityRoleTextField = QStringLiteral("textField");
inline const QString accessibilityRoleTextArea = QStringLiteral("textArea");
inline const QString accessibilityRoleSecureTextField = QStringLiteral("secureTextField");
inline const QString accessibilityRoleTerminal = QStringLiteral("terminal");

struct AccessibilityRoleDescription {
    QString role;
    std::optional<QString> subrole;
    bool operator==(const AccessibilityRoleDescription &) const = default;
};

// `atspiRole` is an AtspiRole value; `roleName` is what AT-SPI calls it, kept for roles we
// do not map so that they stay distinguishable (and never count as text fields).
AccessibilityRoleDescription describeAtspiRole(int atspiRole, const QString &roleName, bool hasEditableText);

// A field can take direct insertion only with both: QML and Chromium fields claim EDITABLE
// without offering the EditableText interface.
bool isAccessibilityTextSettable(bool hasEditableText, bool hasEditableState);

enum class AccessibilityToolkit { gtk, qt, chromium, gecko, other };

AccessibilityToolkit accessibilityToolkitFromName(const QString &toolkitName);

// What one AT-SPI text offset counts. GTK (and AT-SPI itself) count characters (code points);
// Qt hands its QString indices through unchanged, so there one offset is one UTF-16 unit, and
// Gecko keeps its UTF-16 offsets by padding its text (below).
enum class AccessibilityOffsetUnit { characters, utf16 };

AccessibilityOffsetUnit accessibilityOffsetUnit(AccessibilityToolkit toolkit);

// The field's text as read through AT-SPI, without what the toolkit added to it: Gecko follows
// every character outside the Basic Multilingual Plane with a U+FEFF, so that its character
// offsets stay its UTF-16 offsets.
QString fieldTextFromAccessibility(AccessibilityToolkit toolkit, const QString &text);

// Offsets in UTF-16 units (what the services count) to AT-SPI offsets of `unit` and back.
// Positions beyond the text are clamped to its end; a position inside a surrogate pair maps
// to the start of that character.
int toAccessibilityOffset(const QString &text, int utf16Offset, AccessibilityOffsetUnit unit);
int fromAccessibilityOffset(const QString &text, int accessibilityOffset, AccessibilityOffsetUnit unit);

// The length argument of EditableText.InsertText: GTK reads it as bytes of UTF-8, Qt as UTF-16
// units (it truncates the text to it), others follow the AT-SPI documentation (bytes).
int insertionLengthArgument(AccessibilityToolkit toolkit, const QString &text);

// What the focus search learns of one element.
struct FocusSearchVisit {
    bool focused = false;
    // EditableText, or Text on an EDITABLE element: where typed text goes.
    bool carriesText = false;
    // False for containers that manage their descendants or have too many children to walk.
    bool searchChildren = true;
};

// The focused element of one window, depth first from `root`: toolkits leave the FOCUSED state
// on tabs, panes and documents around the real field, so the deepest focused element that
// carries text wins, else the deepest focused element of any kind. `visit(node)` inspects a
// node, `children(node)` lists its children (new references), `release(node)` drops a node that
// is not returned. Stops after `limit` elements or once `inTime()` turns false.
template <typename Node, typename Visit, typename Children, typename Release, typename InTime>
std::optional<Node> deepestFocusedElement(Node root, Visit visit, Children children, Release release, int limit,
                                          InTime inTime)
{
    struct Best {
        std::optional<Node> node;
        int depth = -1;
    };
    Best withText;
    Best any;
    const auto keep = [&release](Best &best, Node node, int depth) {
        if (best.node) release(*best.node);
        best.node = node;
        best.depth = depth;
    };
    std::vector<std::pair<Node, int>> stack{{root, 0}};
    for (int visited = 0; !stack.empty() && visited < limit && inTime(); ++visited) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        const FocusSearchVisit seen = visit(node);
        if (seen.searchChildren) {
            std::vector<Node> below = children(node);
            for (auto it = below.rbegin(); it != below.rend(); ++it) stack.emplace_back(*it, depth + 1);
        }
        if (seen.focused && seen.carriesText && depth > withText.depth)
            keep(withText, node, depth);
        else if (seen.focused && !seen.carriesText && depth > any.depth)
            keep(any, node, depth);
        else
            release(node);
    }
    for (auto &[node, depth] : stack) release(node);
    if (withText.node) {
        if (any.node) release(*any.node);
        return withText.node;
    }
    return any.node;
}

} // namespace klarinto
