#pragma once

#include <QAnyStringView>
#include <QLatin1String>
#include <QString>

#include <optional>

namespace klarinto {

// The switches the program reads from its environment.
namespace EnvironmentSwitch {
inline constexpr QLatin1String assumePermissionsReady{"KLARINTO_ASSUME_PERMISSIONS_READY"};
inline constexpr QLatin1String assumeModelReady{"KLARINTO_ASSUME_MODEL_READY"};
inline constexpr QLatin1String skipPermissionPrompts{"KLARINTO_SKIP_PERMISSION_PROMPTS"};
inline constexpr QLatin1String assumeOnboardingPracticeReady{"KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY"};
inline constexpr QLatin1String uiTestShowMainWindow{"KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"};
inline constexpr QLatin1String uiTestOnboardingDictionaryTrigger{"KLARINTO_UI_TEST_ONBOARDING_DICTIONARY_TRIGGER"};
inline constexpr QLatin1String headlessTestHost{"KLARINTO_HEADLESS_TEST_HOST"};
// Set by the test runner that injects the program into a test host; any non-empty value counts.
inline constexpr QLatin1String xcInjectBundleInto{"XCInjectBundleInto"};
} // namespace EnvironmentSwitch

// The process environment as the program sees it. Values are read at each use, never
// cached, so a switch changed at run time takes effect on its next reading.
class Environment
{
public:
    virtual ~Environment() = default;

    // The variable's value; absent when it is not set.
    virtual std::optional<QString> value(QAnyStringView name) const = 0;

    // On only when the value is exactly "1" ("true", " 1" or "01" are off).
    bool isSwitchOn(QAnyStringView name) const;

    // The headless test-host mode: its own switch, or any non-empty XCInjectBundleInto.
    bool isTestHostEnvironment() const;
};

// The real process environment.
class ProcessEnvironment final : public Environment
{
public:
    std::optional<QString> value(QAnyStringView name) const override;
};

// The process-wide real environment.
Environment &processEnvironment();

} // namespace klarinto
