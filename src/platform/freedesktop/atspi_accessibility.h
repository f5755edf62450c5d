#pragma once

// The Accessibility port on AT-SPI 2 through libatspi. libatspi is not thread-safe: one
// worker thread of our own owns the connection and runs every call, so callers on any
// thread (never the main one: the calls block) are served one at a time.

#include "platform/accessibility.h"

#include <memory>

namespace klarinto {

class AtspiAccessibility : public AccessibilityPort
{
public:
    // `callTimeout` bounds every call into another application (tests on a loaded machine may
    // give slow target programs more room).
    explicit AtspiAccessibility(std::chrono::milliseconds callTimeout = accessibilityCallTimeout);
    ~AtspiAccessibility() override;

    bool isTrusted() override;
    AccessibilityElementRef focusedElement(qint64 processIdentifier) override;
    AccessibilityElementRef systemFocusedElement() override;
    std::optional<qint64> processIdentifier(const AccessibilityElementRef &element) override;
    bool isSameElement(const AccessibilityElementRef &a, const AccessibilityElementRef &b) override;
    std::optional<AccessibilityRoleDescription> roleDescription(const AccessibilityElementRef &element) override;
    QList<AccessibilityElementRef> editableAncestors(const AccessibilityElementRef &element) override;
    std::optional<QString> value(const AccessibilityElementRef &element) override;
    std::optional<QString> selectedText(const AccessibilityElementRef &element) override;
    AccessibilitySelectedRangeReading readSelectedRange(const AccessibilityElementRef &element) override;
    AccessibilityElementStates states(const AccessibilityElementRef &element) override;
    std::optional<qint64> characterCount(const AccessibilityElementRef &element) override;
    bool isTextSettable(const AccessibilityElementRef &element) override;
    bool replaceText(const AccessibilityElementRef &element, AccessibilityTextRange range,
                     const QString &text) override;
    bool setCaret(const AccessibilityElementRef &element, qint64 offset) override;
    QString toolkitName(qint64 processIdentifier) override;
    bool pressPasteMenuItem(qint64 processIdentifier) override;

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
};

} // namespace klarinto
