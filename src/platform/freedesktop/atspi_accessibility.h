#pragma once

// The Accessibility port on AT-SPI 2 through libatspi. libatspi is not thread-safe: one
// worker thread of our own owns the connection and runs every call, so callers on any
// thread (never the main one: the calls block) are served one at a time.

#include "platform/accessibility.h"
#include "platform/freedesktop/front_window_source.h"

#include <memory>
#include <vector>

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

    // The program whose window the applications on the bus report active (our own left out),
    // followed from window events from now on. It stays usable after this port is gone, and
    // then knows nothing.
    std::unique_ptr<FrontWindowSource> frontWindowSource();

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
};

// Of the programs that report an active window, the one in front: the one whose window was
// activated last, else the one in front before, else the first; 0 when none reports one.
// Toolkits do not all drop the state when their window loses the focus to another program.
qint64 chooseFrontProcess(const std::vector<qint64> &active, qint64 lastActivated, qint64 previous);

} // namespace klarinto
