#pragma once

// The Accessibility port: what text delivery reads from and does to the fields of other
// applications. Every call blocks until the application answered or the process-wide call
// time-out passed, so it is made off the main thread only. Text positions are UTF-16 units.

#include "platform/accessibility_mapping.h"

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace klarinto {

// Bounds every single call into another application, as a per-element messaging time-out would.
inline constexpr std::chrono::milliseconds accessibilityCallTimeout{750};

// An element of another application's tree. Opaque; compare with `AccessibilityPort::isSameElement`.
class AccessibilityElement
{
public:
    virtual ~AccessibilityElement() = default;
};
using AccessibilityElementRef = std::shared_ptr<AccessibilityElement>;

struct AccessibilityTextRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const AccessibilityTextRange &) const = default;
};

// The selection as an application reported it: `missing` when it reported none, `malformed`
// when its answer does not describe a range of the field's text.
struct AccessibilitySelectedRangeReading {
    enum class Status { available, missing, malformed };
    Status status = Status::missing;
    AccessibilityTextRange range;
};

struct AccessibilityElementStates {
    bool editable = false;
    bool focused = false;
};

class AccessibilityPort
{
public:
    virtual ~AccessibilityPort() = default;

    // The accessibility bus is reachable and switched on.
    virtual bool isTrusted() = 0;

    // The element that has the keyboard focus inside the application with that process, or
    // null. A focus remembered from events counts only while the application's own tree
    // still reports it focused.
    virtual AccessibilityElementRef focusedElement(qint64 processIdentifier) = 0;
    // The element that got the keyboard focus last, in whatever application.
    virtual AccessibilityElementRef systemFocusedElement() = 0;

    virtual std::optional<qint64> processIdentifier(const AccessibilityElementRef &element) = 0;
    virtual bool isSameElement(const AccessibilityElementRef &a, const AccessibilityElementRef &b) = 0;
    // Absent when the role cannot be read.
    virtual std::optional<AccessibilityRoleDescription> roleDescription(const AccessibilityElementRef &element) = 0;
    // The nearest and the outermost ancestor that are editable, when there are such.
    virtual QList<AccessibilityElementRef> editableAncestors(const AccessibilityElementRef &element) = 0;

    virtual std::optional<QString> value(const AccessibilityElementRef &element) = 0;
    virtual std::optional<QString> selectedText(const AccessibilityElementRef &element) = 0;
    // The selection, or the caret as an empty range when nothing is selected; absent when the
    // application reported none or a malformed one.
    std::optional<AccessibilityTextRange> selectedRange(const AccessibilityElementRef &element)
    {
        const AccessibilitySelectedRangeReading reading = readSelectedRange(element);
        if (reading.status != AccessibilitySelectedRangeReading::Status::available) return std::nullopt;
        return reading.range;
    }
    virtual AccessibilitySelectedRangeReading readSelectedRange(const AccessibilityElementRef &element) = 0;
    virtual AccessibilityElementStates states(const AccessibilityElementRef &element) = 0;
    virtual std::optional<qint64> characterCount(const AccessibilityElementRef &element) = 0;

    virtual bool isTextSettable(const AccessibilityElementRef &element) = 0;
    // Deletes `range` and inserts `text` at its start. True when the application accepted both
    // calls; what actually landed must be read back by the caller.
    virtual bool replaceText(const AccessibilityElementRef &element, AccessibilityTextRange range,
                             const QString &text) = 0;
    virtual bool setCaret(const AccessibilityElementRef &element, qint64 offset) = 0;

    // The toolkit name the application reports ("GTK", "Qt", "Chromium", ...), empty when unknown.
    virtual QString toolkitName(qint64 processIdentifier) = 0;
    // Presses the application's own enabled Paste menu item. False when none was found or the
    // press failed.
    virtual bool pressPasteMenuItem(qint64 processIdentifier) = 0;
};

// Whether a menu item is the Paste item: enabled, and bound to Control-V (in any spelling a
// toolkit uses) or named by its toolkit as the paste action.
bool isPasteMenuItem(bool isMenuItem, bool enabled, const QString &keyBinding, const QString &actionName);

} // namespace klarinto
