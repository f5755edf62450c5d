/*
 * Checks how switches and test-host mode are read from environment variables, first through a fake
 * environment and then through the real one of the process. An unset variable and an empty one are
 * distinct values, yet neither turns a switch on.
 */
#include "platform/environment.h"
#include "support/fake_environment.h"

#include <gtest/gtest.h>

using namespace klarinto;

TEST(EnvironmentTest, ASwitchIsOnOnlyForExactlyOne)
{
    // The value is compared as exact text: it is neither trimmed nor read as a number, so a padded
    // 1 and 01 both stay off.
    const struct {
        std::optional<QString> value;
        bool on;
    } cases[] = {
        {QStringLiteral("1"), true},     {std::nullopt, false},          {QString(), false},
        {QStringLiteral("true"), false}, {QStringLiteral(" 1"), false},  {QStringLiteral("1 "), false},
        {QStringLiteral("01"), false},   {QStringLiteral("YES"), false},
    };
    for (const auto &c : cases) {
        FakeEnvironment environment;
        if (c.value) environment.set(EnvironmentSwitch::skipPermissionPrompts, *c.value);
        EXPECT_EQ(environment.isSwitchOn(EnvironmentSwitch::skipPermissionPrompts), c.on)
            << (c.value ? c.value->toStdString() : "<unset>");
    }
}

TEST(EnvironmentTest, TestHostModeComesFromItsSwitchOrAnyInjectedBundle)
{
    // The two variables follow different rules. The headless switch needs exactly 1, while the
    // injected bundle counts as soon as it is not empty, so even 0 turns test-host mode on.
    const struct {
        std::optional<QString> headless;
        std::optional<QString> injected;
        bool testHost;
    } cases[] = {
        {std::nullopt, std::nullopt, false},           {QStringLiteral("1"), std::nullopt, true},
        {QStringLiteral("true"), std::nullopt, false}, {std::nullopt, QStringLiteral("/some/bundle"), true},
        {std::nullopt, QStringLiteral("0"), true},     {std::nullopt, QString(), false},
        {QStringLiteral("0"), QString(), false},
    };
    for (const auto &c : cases) {
        FakeEnvironment environment;
        if (c.headless) environment.set(EnvironmentSwitch::headlessTestHost, *c.headless);
        if (c.injected) environment.set(EnvironmentSwitch::xcInjectBundleInto, *c.injected);
        EXPECT_EQ(environment.isTestHostEnvironment(), c.testHost)
            << c.headless.value_or(QStringLiteral("<unset>")).toStdString() << " / "
            << c.injected.value_or(QStringLiteral("<unset>")).toStdString();
    }
}

TEST(EnvironmentTest, TheProcessEnvironmentIsReadAtEachUse)
{
    constexpr char name[] = "KLARINTO_ENVIRONMENT_TEST_SWITCH";
    Environment &environment = processEnvironment();
    // Clears a value inherited from the calling shell, which would break the first check. The same
    // reference is then used after each change, so a value cached on first use would fail.
    qunsetenv(name);
    EXPECT_EQ(environment.value(name), std::nullopt);
    qputenv(name, "1");
    EXPECT_TRUE(environment.isSwitchOn(name));
    qputenv(name, "");
    // The variable now exists but is empty, so the result is an empty string and not the nullopt
    // of an unset one.
    EXPECT_EQ(environment.value(name), QString());
    EXPECT_FALSE(environment.isSwitchOn(name));
    qunsetenv(name);
    EXPECT_FALSE(environment.isSwitchOn(name));
}
