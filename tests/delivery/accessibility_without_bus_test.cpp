// A session without an accessibility bus (none was ever started, or its address is stale): the
// AT-SPI port answers that nothing is reachable instead of ending the program, and direct
// insertion says why in Dutch, offering no paste whose target field it cannot judge.

#include "delivery/text_insertion_service.h"
#include "fake_ports.h"
#include "platform/freedesktop/atspi_accessibility.h"

#include <gtest/gtest.h>

namespace klarinto::testing {
namespace {

TEST(AccessibilityWithoutBus, ReportsTheRouteUnavailableInsteadOfEndingTheProgram)
{
    // Before the first port exists: libatspi looks for its bus once per process.
    qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/klarinto/at-spi-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/klarinto/session-bus");

    AtspiAccessibility accessibility(std::chrono::milliseconds(500));
    EXPECT_FALSE(accessibility.isTrusted());
    EXPECT_EQ(accessibility.focusedElement(42), nullptr);
    EXPECT_EQ(accessibility.systemFocusedElement(), nullptr);
    EXPECT_TRUE(accessibility.toolkitName(42).isEmpty());
    EXPECT_FALSE(accessibility.pressPasteMenuItem(42));

    FakeApplications applications;
    applications.add(42, QStringLiteral("org.example.Editor"));
    TextInsertionService service(accessibility, applications);
    EXPECT_EQ(service.insert(QStringLiteral("Hallo"), 42, std::nullopt, applications.own),
              TextInsertionOutcome::unavailable(insertion_messages::notTrusted, std::nullopt, false));

    // A later port of the same process learns the same.
    AtspiAccessibility later(std::chrono::milliseconds(500));
    EXPECT_FALSE(later.isTrusted());
    EXPECT_EQ(later.focusedElement(42), nullptr);
}

} // namespace
} // namespace klarinto::testing
