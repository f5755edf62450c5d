/*
 * Tells whether the desktop asks for less motion, from two sources of which either is enough.
 * KDE's animation factor is read once, at construction, and stays fixed for the object's life;
 * GNOME's setting is read afresh on each query. A GSettings handler passes a change of the GNOME
 * key on as changed().
 */
#include "platform/motion_preference.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <gio/gio.h>

namespace klarinto {
namespace {

constexpr const char *interfaceSchema = "org.gnome.desktop.interface";
constexpr const char *animationsKey = "enable-animations";

bool kdeAnimationsOff()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("kdeglobals"));
    if (path.isEmpty()) return false;
    QSettings kdeglobals(path, QSettings::IniFormat);
    bool ok = false;
    // A missing or non-numeric value leaves ok false and counts as animations on: "0" gives true,
    // "0.5" gives false.
    const double factor = kdeglobals.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&ok);
    return ok && factor == 0.0;
}

class DesktopMotionPreference final : public MotionPreference
{
public:
    explicit DesktopMotionPreference(QObject *parent) : MotionPreference(parent)
    {
        m_kdeOff = kdeAnimationsOff();
        // Creating GSettings for a schema that is not installed aborts the process, so the
        // schema is looked up first.
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        GSettingsSchema *schema = source ? g_settings_schema_source_lookup(source, interfaceSchema, TRUE) : nullptr;
        if (schema) {
            // Reading a key its schema lacks aborts too, so a non-null m_settings guarantees that
            // reducesMotion() can read animationsKey.
            if (g_settings_schema_has_key(schema, animationsKey)) {
                m_settings = g_settings_new(interfaceSchema);
                m_handler = g_signal_connect(m_settings, "changed::enable-animations", G_CALLBACK(&onChanged), this);
            }
            g_settings_schema_unref(schema);
        }
    }

    ~DesktopMotionPreference() override
    {
        if (m_settings) {
            // The handler holds a bare `this`, and unref alone need not destroy the settings
            // object if something else still references it.
            g_signal_handler_disconnect(m_settings, m_handler);
            g_object_unref(m_settings);
        }
    }

    bool reducesMotion() const override
    {
        if (m_kdeOff) return true;
        return m_settings && !g_settings_get_boolean(m_settings, animationsKey);
    }

private:
    static void onChanged(GSettings *, gchar *, gpointer self)
    {
        Q_EMIT static_cast<DesktopMotionPreference *>(self)->changed();
    }

    GSettings *m_settings = nullptr;
    gulong m_handler = 0;
    bool m_kdeOff = false;
};

} // namespace

std::unique_ptr<MotionPreference> makeDesktopMotionPreference(QObject *parent)
{
    return std::make_unique<DesktopMotionPreference>(parent);
}

} // namespace klarinto
