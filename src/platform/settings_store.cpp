#include "platform/settings_store.h"

#include "foundation/main_thread.h"

#include <QDir>
#include <QSettings>

namespace klarinto {

SettingsStore::SettingsStore(QObject *parent) : QObject(parent) {}

SettingsStore::~SettingsStore() = default;

QVariant SettingsStore::value(const QString &key) const
{
    assertMainThread();
    if (std::optional<QVariant> stored = readStored(key)) return *stored;
    return m_defaults.value(key);
}

bool SettingsStore::boolValue(const QString &key) const
{
    // An INI file gives every value back as text: "true"/"false" and numbers convert.
    return value(key).toBool();
}

qint64 SettingsStore::integerValue(const QString &key) const
{
    return value(key).toLongLong();
}

QString SettingsStore::stringValue(const QString &key) const
{
    return value(key).toString();
}

void SettingsStore::setValue(const QString &key, const QVariant &newValue)
{
    assertMainThread();
    const QVariant before = value(key);
    writeStored(key, newValue);
    if (before != value(key)) Q_EMIT changed(key);
}

void SettingsStore::remove(const QString &key)
{
    assertMainThread();
    if (!hasStoredValue(key)) return;
    const QVariant before = value(key);
    removeStored(key);
    if (before != value(key)) Q_EMIT changed(key);
}

bool SettingsStore::hasStoredValue(const QString &key) const
{
    assertMainThread();
    return readStored(key).has_value();
}

void SettingsStore::registerDefaults(const QVariantMap &defaults)
{
    assertMainThread();
    QStringList affected;
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        if (!hasStoredValue(it.key()) && m_defaults.value(it.key()) != it.value()) affected.append(it.key());
        m_defaults.insert(it.key(), it.value());
    }
    for (const QString &key : affected) Q_EMIT changed(key);
}

namespace {

QString configHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configured)) return QDir::cleanPath(configured);
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

QSettingsStore::QSettingsStore(QObject *parent) : QSettingsStore(defaultFilePath(), parent) {}

QSettingsStore::QSettingsStore(const QString &filePath, QObject *parent)
    : SettingsStore(parent), m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{}

QSettingsStore::~QSettingsStore() = default;

QString QSettingsStore::defaultFilePath()
{
    return configHome() + QStringLiteral("/Klarinto/Klarinto.conf");
}

QString QSettingsStore::filePath() const
{
    return m_settings->fileName();
}

void QSettingsStore::sync()
{
    m_settings->sync();
}

std::optional<QVariant> QSettingsStore::readStored(const QString &key) const
{
    if (!m_settings->contains(key)) return std::nullopt;
    return m_settings->value(key);
}

void QSettingsStore::writeStored(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
}

void QSettingsStore::removeStored(const QString &key)
{
    m_settings->remove(key);
}

} // namespace klarinto
