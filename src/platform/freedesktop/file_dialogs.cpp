/*
 * Points Qt at the portal's file dialogs through an environment variable. The portal's version is
 * read over a short-lived bus connection, a pure function turns it into a theme or nothing, and
 * only a theme is written back. Qt reads the variable while the application object is built, so a
 * later change has no effect.
 */
#include "platform/freedesktop/file_dialogs.h"

#include <QtGlobal>

#include <systemd/sd-bus.h>

#include <cstdint>

namespace klarinto {

unsigned fileChooserPortalVersion(std::chrono::milliseconds timeout)
{
    sd_bus *bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 0;
    // sd-bus counts in microseconds: 1s becomes 1000000.
    sd_bus_set_method_call_timeout(bus, uint64_t(std::chrono::microseconds(timeout).count()));
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t version = 0;
    const int rc = sd_bus_get_property_trivial(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                               "org.freedesktop.portal.FileChooser", "version", &error, 'u', &version);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return rc < 0 ? 0 : unsigned(version);
}

std::optional<QByteArray> platformThemeForFileDialogs(const QByteArray &requestedTheme, unsigned portalVersion)
{
    // A requested theme of only spaces counts as unset.
    if (!requestedTheme.trimmed().isEmpty() || portalVersion == 0) return std::nullopt;
    return QByteArrayLiteral("xdgdesktopportal");
}

void chooseFileDialogs()
{
    const QByteArray requested = qgetenv("QT_QPA_PLATFORMTHEME");
    // An explicit choice needs no question to the bus.
    if (!requested.trimmed().isEmpty()) return;
    using namespace std::chrono_literals;
    if (const std::optional<QByteArray> theme = platformThemeForFileDialogs(requested, fileChooserPortalVersion(1s)))
        qputenv("QT_QPA_PLATFORMTHEME", *theme);
}

} // namespace klarinto
