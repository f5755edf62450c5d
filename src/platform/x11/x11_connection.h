#pragma once

// Small helpers over one private xcb connection, shared by the X11 backends of delivery.

#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>

#include <mutex>
#include <optional>

namespace klarinto {

class X11Connection
{
public:
    X11Connection();
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    bool isValid() const { return m_connection != nullptr; }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    std::mutex &mutex() { return m_mutex; }

    xcb_atom_t atom(const char *name);
    std::optional<QByteArray> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                       quint32 maxLength = 4096);
    std::optional<quint32> cardinal(xcb_window_t window, const char *name);
    QList<xcb_window_t> clientWindows();
    QList<xcb_window_t> windowsOfProcess(qint64 pid);
    std::optional<xcb_window_t> activeWindow();
    // Asks the window manager to activate `window` as a pager would: the user asked for it (a shortcut,
    // a click on our panel), so the focus-stealing rules for programs do not apply.
    void requestActivation(xcb_window_t window);
    // Windows made by the same X client share the bits outside the resource-id mask.
    bool sameClient(xcb_window_t a, xcb_window_t b) const;

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    quint32 m_resourceMask = 0;
    std::mutex m_mutex;
};

} // namespace klarinto
