#include "platform/settings_store.h"

#include "foundation/main_thread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringDecoder>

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

QString SettingsStore::messageFor(Problem problem)
{
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::damagedFileSetAside:
        return QStringLiteral(
            "Je instellingen konden niet worden gelezen omdat het bestand beschadigd is. Klarinto "
            "gaat verder met de standaardinstellingen en heeft het beschadigde bestand apart bewaard.");
    case Problem::writeFailed:
        return QStringLiteral("Je wijziging kon niet worden opgeslagen en is teruggezet. Controleer of er ruimte vrij "
                              "is op de schijf en probeer het opnieuw.");
    }
    return {};
}

bool SettingsStore::setValue(const QString &key, const QVariant &newValue)
{
    assertMainThread();
    return change(key, [&] { writeStored(key, newValue); });
}

bool SettingsStore::remove(const QString &key)
{
    assertMainThread();
    if (!hasStoredValue(key)) return true;
    return change(key, [&] { removeStored(key); });
}

bool SettingsStore::change(const QString &key, const std::function<void()> &apply)
{
    const QVariant before = value(key);
    const std::optional<QVariant> storedBefore = readStored(key);
    apply();
    if (persist()) {
        if (before != value(key)) Q_EMIT changed(key);
        return true;
    }
    // What is shown must be what the next start reads: the value on disk, which is the one before.
    if (storedBefore)
        writeStored(key, *storedBefore);
    else
        removeStored(key);
    (void)persist(); // the disk holds that value either way
    setProblem(Problem::writeFailed);
    Q_EMIT changed(key);
    return false;
}

void SettingsStore::setProblem(Problem problem)
{
    if (problem == m_problem) return;
    m_problem = problem;
    Q_EMIT problemChanged();
}

void SettingsStore::dismissProblem()
{
    setProblem(Problem::none);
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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Whether the bytes are an INI file as QSettings writes one: UTF-8 text of section headers, key=value
// lines, comments and blank lines. QSettings itself reads almost anything as some keys (and drops
// the rest), so a damaged file would silently turn into a file of defaults.
bool readsAsSettings(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(bytes)); // decoding is what finds bytes that are not UTF-8
    if (utf8.hasError()) return false;
    for (const QByteArray &whole : bytes.split('\n')) {
        qsizetype from = 0;
        qsizetype to = whole.size();
        while (from < to && isBlank(whole.at(from))) ++from;
        while (to > from && isBlank(whole.at(to - 1))) --to;
        const QByteArray line = whole.mid(from, to - from);
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('=')) continue;
        if (line.startsWith('[') && line.endsWith(']')) continue;
        return false;
    }
    return true;
}

// Renames a damaged settings file out of QSettings' way; the new name never replaces another file.
QString setAsideIfDamaged(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return {}; // absent, or not ours to read: QSettings reports it
    if (readsAsSettings(file.readAll())) return {};
    file.close();
    const QString base = filePath + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString aside = attempt == 1 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (QFile::exists(aside)) continue;
        if (QFile::rename(filePath, aside)) return aside;
        break;
    }
    qWarning("Klarinto: the damaged settings file could not be set aside.");
    return {};
}

} // namespace

QSettingsStore::QSettingsStore(QObject *parent) : QSettingsStore(defaultFilePath(), parent) {}

QSettingsStore::QSettingsStore(const QString &filePath, QObject *parent)
    : SettingsStore(parent), m_setAsidePath(setAsideIfDamaged(filePath)),
      m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    if (!m_setAsidePath.isEmpty()) setProblem(Problem::damagedFileSetAside);
}

QSettingsStore::~QSettingsStore() = default;

QString QSettingsStore::defaultFilePath()
{
    return defaultSiblingPath(QStringLiteral("Klarinto.conf"));
}

QString QSettingsStore::defaultSiblingPath(const QString &name)
{
    return configHome() + QStringLiteral("/Klarinto/") + name;
}

QString QSettingsStore::filePath() const
{
    return m_settings->fileName();
}

bool QSettingsStore::sync()
{
    return persist();
}

bool QSettingsStore::persist()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::AccessError) return true;
    // QSettings keeps a failure for the rest of its life, so the error may be an old one. A new object
    // for the same file starts without one, and its first reading writes the changes still waiting.
    const QString path = m_settings->fileName();
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    return m_settings->status() != QSettings::AccessError;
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
