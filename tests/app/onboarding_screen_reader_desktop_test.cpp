// The real program's onboarding walked to its end the way a screen reader walks it: through the
// accessibility bus alone, reading the texts it shows and pressing its buttons by their names,
// with no pointer and no key. The grants, the model and the practice dictation are taken as
// given (the program's test switches), as the walk is about the views, not the desktop's grants.

#include "not_accessible_itself.h"
#include "program_home.h"
#include "status_notifier.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <functional>
#include <optional>

namespace {

using namespace klarinto::testing;

struct Node {
    QString name;
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool visible = false; // shown, though perhaps scrolled out of sight
    bool enabled = false;
    AtspiAccessible *object = nullptr; // borrowed from the walk's tree
};

// One snapshot of a program's accessible tree, read afresh each time (libatspi would answer from
// what it cached when it first met each object).
class Tree
{
public:
    explicit Tree(AtspiAccessible *application) { collect(application, 0); }
    ~Tree()
    {
        for (AtspiAccessible *object : m_held) g_object_unref(object);
    }
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;

    const std::vector<Node> &nodes() const { return m_nodes; }
    std::optional<Node> find(const QString &name, std::optional<AtspiRole> role = {}) const
    {
        for (const Node &node : m_nodes)
            if (node.name == name && (!role || node.role == *role)) return node;
        return std::nullopt;
    }
    std::optional<Node> shown(const QString &name, std::optional<AtspiRole> role = {}) const
    {
        const std::optional<Node> node = find(name, role);
        return node && node->visible ? node : std::nullopt;
    }

private:
    void collect(AtspiAccessible *object, int depth)
    {
        if (depth > 60) return;
        atspi_accessible_clear_cache(object);
        Node node;
        node.object = object;
        if (gchar *name = atspi_accessible_get_name(object, nullptr)) {
            node.name = QString::fromUtf8(name);
            g_free(name);
        }
        node.role = atspi_accessible_get_role(object, nullptr);
        if (AtspiStateSet *states = atspi_accessible_get_state_set(object)) {
            node.visible = atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
            node.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
            // The program's other windows (panel, overlay, sheets) wait hidden: not read.
            if (node.role == ATSPI_ROLE_FRAME && !atspi_state_set_contains(states, ATSPI_STATE_SHOWING))
                node.visible = false;
            g_object_unref(states);
        }
        if (node.role == ATSPI_ROLE_FRAME && !node.visible) return;
        m_nodes.push_back(node);
        const int count = atspi_accessible_get_child_count(object, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, nullptr);
            if (!child) continue;
            m_held.push_back(child);
            collect(child, depth + 1);
        }
    }

    std::vector<Node> m_nodes;
    std::vector<AtspiAccessible *> m_held;
};

// The accessible application of the process `pid`, once it is on the bus.
AtspiAccessible *applicationOf(qint64 pid)
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    atspi_accessible_clear_cache(desktop);
    AtspiAccessible *found = nullptr;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count && !found; ++i) {
        AtspiAccessible *application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!application) continue;
        if (atspi_accessible_get_process_id(application, nullptr) == guint(pid))
            found = application;
        else
            g_object_unref(application);
    }
    g_object_unref(desktop);
    return found;
}

// Performs the object's action of that name, as a screen reader does.
bool perform(const Node &node, QLatin1String actionName)
{
    AtspiAction *action = atspi_accessible_get_action_iface(node.object);
    if (!action) return false;
    const int count = atspi_action_get_n_actions(action, nullptr);
    bool done = false;
    for (int i = 0; i < count && !done; ++i) {
        gchar *name = atspi_action_get_action_name(action, i, nullptr);
        const bool match = QString::fromUtf8(name) == actionName;
        g_free(name);
        if (match) done = atspi_action_do_action(action, i, nullptr);
    }
    g_object_unref(action);
    return done;
}

class ScreenReaderWalk : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(atspi_init(), 0) << "no accessibility bus"; }

    // Waits until `check` holds for a fresh reading of the program's tree.
    bool waitFor(const std::function<bool(const Tree &)> &check, int limitMs = 15000)
    {
        return waitUntil(
            [&] {
                if (!application) application = applicationOf(program->pid());
                if (!application) return false;
                const Tree tree(application);
                return check(tree);
            },
            limitMs);
    }

    // Presses the enabled button named `name` once it shows. One scrolled out of sight is given
    // the focus first, as a screen reader moves it to what it reads, which scrolls it into sight.
    void pressButton(const QString &name, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON)
    {
        bool pressed = false;
        ASSERT_TRUE(waitFor([&](const Tree &tree) {
            const std::optional<Node> button = tree.find(name, role);
            if (!button) return false;
            if (!button->visible) {
                perform(*button, QLatin1String("SetFocus"));
                return false;
            }
            if (!button->enabled) return false;
            pressed = perform(*button, QLatin1String("Press"));
            return true;
        })) << "no enabled control \""
            << name.toStdString() << "\" on the bus";
        ASSERT_TRUE(pressed) << "\"" << name.toStdString() << "\" offers no press action";
    }

    void expectText(const QString &text)
    {
        EXPECT_TRUE(waitFor([&](const Tree &tree) { return tree.shown(text).has_value(); }))
            << "\"" << text.toStdString() << "\" is not read out";
    }

    void TearDown() override
    {
        if (application) g_object_unref(application);
    }

    ProgramHome home{"[General]\nhasCompletedOnboarding=false\n"};
    std::unique_ptr<Child> program;
    AtspiAccessible *application = nullptr;
};

TEST_F(ScreenReaderWalk, TheOnboardingIsReadAndFinishedThroughTheAccessibilityBusAlone)
{
    QProcessEnvironment environment = home.environment(QStringLiteral(KLARINTO_TINY_MODEL_FOLDER));
    for (const char *on : {"KLARINTO_ASSUME_PERMISSIONS_READY", "KLARINTO_ASSUME_MODEL_READY",
                           "KLARINTO_ASSUME_ONBOARDING_PRACTICE_READY",
                           "KLARINTO_UI_TEST_ONBOARDING_DICTIONARY_TRIGGER", "KLARINTO_UI_TEST_SHOW_MAIN_WINDOW"})
        environment.insert(QLatin1String(on), QStringLiteral("1"));
    program = std::make_unique<Child>(QStringLiteral(KLARINTO_PROGRAM), QStringList{}, environment);
    ASSERT_TRUE(program->started());

    expectText(QStringLiteral("Welkom bij Klarinto"));
    expectText(QStringLiteral("Lokaal op deze computer"));
    expectText(QStringLiteral("Stap 1 van 5"));
    pressButton(QStringLiteral("Aan de slag"));

    expectText(QStringLiteral("Maak Klarinto klaar"));
    expectText(QStringLiteral("Microfoon"));
    pressButton(QStringLiteral("Doorgaan"));

    expectText(QStringLiteral("Hoe wil je schrijven?"));
    pressButton(QStringLiteral("Schrijfstand Licht verzorgd"), ATSPI_ROLE_RADIO_BUTTON);
    pressButton(QStringLiteral("Doorgaan"));

    expectText(QStringLiteral("Dicteren zolang je de toetsen vasthoudt"));
    pressButton(QStringLiteral("Doorgaan"));

    // The exercise's selection and shortcut come from the test switch; the rest is the user's.
    expectText(QStringLiteral("Correctie onthouden"));
    pressButton(QStringLiteral("Onthoud lokaal"));
    pressButton(QStringLiteral("Doorgaan"));

    const QString config = home.configFile();
    EXPECT_TRUE(waitUntil([&] {
        return QSettings(config, QSettings::IniFormat).value(QStringLiteral("hasCompletedOnboarding")).toBool();
    })) << "the onboarding did not finish";
}

} // namespace
