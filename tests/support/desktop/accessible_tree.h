#pragma once
// A program's accessible tree read through the accessibility bus, as a screen reader reads it: the
// names, roles and states of what it shows, and the actions it offers (a button's "Press").

#include "not_accessible_itself.h"
#include "platform/freedesktop/atspi_cache.h"
#include "program_home.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <QLatin1String>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <vector>

namespace klarinto::testing {

struct Node {
    QString name;
    AtspiRole role = ATSPI_ROLE_INVALID;
    bool visible = false; // shown, though perhaps scrolled out of sight
    bool enabled = false;
    bool focused = false;
    bool editable = false;
    bool readOnly = false;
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
        forgetCachedProperties(object);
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
            node.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
            node.editable = atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
            node.readOnly = atspi_state_set_contains(states, ATSPI_STATE_READ_ONLY);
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
inline AtspiAccessible *applicationOf(qint64 pid)
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    forgetCachedProperties(desktop);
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

// The whole text of an object that has one (a text field, a document).
inline std::optional<QString> textOf(const Node &node)
{
    AtspiText *text = atspi_accessible_get_text_iface(node.object);
    if (!text) return std::nullopt;
    std::optional<QString> whole;
    if (gchar *characters = atspi_text_get_text(text, 0, -1, nullptr)) {
        whole = QString::fromUtf8(characters);
        g_free(characters);
    }
    g_object_unref(text);
    return whole;
}

// Where the object shows on the screen, as the pointer reaches it.
inline std::optional<QRect> screenBox(const Node &node)
{
    AtspiComponent *component = atspi_accessible_get_component_iface(node.object);
    if (!component) return std::nullopt;
    std::optional<QRect> box;
    if (AtspiRect *extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        if (extents->width > 0 && extents->height > 0)
            box = QRect(extents->x, extents->y, extents->width, extents->height);
        g_free(extents);
    }
    g_object_unref(component);
    return box;
}

// The names of the actions the object offers.
inline QStringList actionsOf(const Node &node)
{
    QStringList names;
    AtspiAction *action = atspi_accessible_get_action_iface(node.object);
    if (!action) return names;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count; ++i) {
        gchar *name = atspi_action_get_action_name(action, i, nullptr);
        names << QString::fromUtf8(name);
        g_free(name);
    }
    g_object_unref(action);
    return names;
}

// Performs the object's action of that name, as a screen reader does.
inline bool perform(const Node &node, QLatin1String actionName)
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

// A screen reader on one program: it reads the program's tree afresh each time and presses its
// controls by their names, with no pointer and no key.
class ScreenReader
{
public:
    explicit ScreenReader(qint64 pid) : m_pid(pid) {}
    ~ScreenReader()
    {
        if (m_application) g_object_unref(m_application);
    }
    ScreenReader(const ScreenReader &) = delete;
    ScreenReader &operator=(const ScreenReader &) = delete;

    // Connects to the accessibility bus (once per test program).
    static bool connect()
    {
        const int rc = atspi_init();
        // The program answers the bus on its main thread, which a machine busy with other tests
        // can keep from running for seconds. Under libatspi's own bound of 800 ms a slow answer
        // reads as a button without actions or a tree with holes; a screen reader that waits
        // longer reads what the program shows.
        atspi_set_timeout(20000, 20000);
        return rc == 0 || rc == 1; // 1: connected before
    }

    // Waits until `check` holds for a fresh reading of the program's tree.
    bool waitFor(const std::function<bool(const Tree &)> &check, int limitMs = 15000)
    {
        return waitUntil(
            [&] {
                if (!m_application) m_application = applicationOf(m_pid);
                if (!m_application) return false;
                const Tree tree(m_application);
                return check(tree);
            },
            limitMs);
    }

    // Presses the enabled control named `name` once it shows. One scrolled out of sight is given
    // the focus first, as a screen reader moves it to what it reads, which scrolls it into sight.
    ::testing::AssertionResult press(const QString &name, std::optional<AtspiRole> role = ATSPI_ROLE_PUSH_BUTTON,
                                     QLatin1String action = QLatin1String("Press"))
    {
        bool pressed = false;
        QStringList offered;
        const bool found = waitFor([&](const Tree &tree) {
            const std::optional<Node> control = tree.find(name, role);
            if (!control) return false;
            if (!control->visible) {
                perform(*control, QLatin1String("SetFocus"));
                return false;
            }
            if (!control->enabled) return false;
            pressed = perform(*control, action);
            if (!pressed) offered = actionsOf(*control);
            return true;
        });
        if (!found)
            return ::testing::AssertionFailure() << "no enabled control \"" << name.toStdString() << "\" on the bus";
        if (!pressed)
            return ::testing::AssertionFailure()
                   << "\"" << name.toStdString() << "\" offers no " << action.data()
                   << " action, only: " << offered.join(QStringLiteral(", ")).toStdString();
        return ::testing::AssertionSuccess();
    }

    // Where the enabled control named `name` shows on the screen, once it does.
    std::optional<QRect> whereShown(const QString &name, std::optional<AtspiRole> role = ATSPI_ROLE_PUSH_BUTTON)
    {
        std::optional<QRect> box;
        waitFor([&](const Tree &tree) {
            const std::optional<Node> control = tree.shown(name, role);
            return control && control->enabled && (box = screenBox(*control)).has_value();
        });
        return box;
    }

    // The text of the focused text field or document, once there is one.
    std::optional<QString> focusedText(int limitMs = 15000)
    {
        std::optional<QString> found;
        waitFor(
            [&](const Tree &tree) {
                for (const Node &node : tree.nodes())
                    if (node.focused && (found = textOf(node))) return true;
                return false;
            },
            limitMs);
        return found;
    }

    // Whether the control named `name` holds the keyboard within `limitMs`.
    bool focusIsOn(const QString &name, std::optional<AtspiRole> role = {}, int limitMs = 15000)
    {
        return waitFor(
            [&](const Tree &tree) {
                for (const Node &node : tree.nodes())
                    if (node.focused && node.visible && node.name == name && (!role || node.role == *role)) return true;
                return false;
            },
            limitMs);
    }

    // The names of the shown objects that hold the keyboard now, for a failure's message.
    QStringList focusedNames()
    {
        return namesOf([](const Node &node) { return node.focused && node.visible; });
    }

    // The names of the shown objects, for a failure's message.
    QStringList shownNames()
    {
        return namesOf([](const Node &node) { return node.visible && !node.name.isEmpty(); });
    }

    // Whether `text` is read out (shown) within `limitMs`.
    bool reads(const QString &text, int limitMs = 15000)
    {
        return waitFor([&](const Tree &tree) { return tree.shown(text).has_value(); }, limitMs);
    }

private:
    // The names of the objects of one fresh reading that `chosen` picks.
    QStringList namesOf(const std::function<bool(const Node &)> &chosen)
    {
        QStringList names;
        waitFor(
            [&](const Tree &tree) {
                for (const Node &node : tree.nodes())
                    if (chosen(node)) names << node.name;
                return true;
            },
            1000);
        return names;
    }

    qint64 m_pid;
    AtspiAccessible *m_application = nullptr;
};

} // namespace klarinto::testing
