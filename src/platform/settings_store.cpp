#include "platform/settings_store.h"

#include "foundation/main_thread.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringDecoder>

#include <cerrno>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString SettingsStore::unreadableMessage(Cause cause, const QString &location)
{
    switch (cause) {
    case Cause::folderInTheWay:
        return QStringLiteral("Klarinto kan je instellingen niet lezen: op de plek van het bestand %1 staat een map. "
                              "Klarinto werkt nu met de standaardinstellingen en kan geen wijzigingen bewaren. "
                              "Verplaats of verwijder die map en start Klarinto opnieuw.")
            .arg(location);
    case Cause::noPermission:
        return QStringLiteral(
                   "Klarinto kan je instellingen niet lezen: je hebt geen leesrechten op %1. Klarinto werkt nu "
                   "met de standaardinstellingen en kan geen wijzigingen bewaren. Geef jezelf lees- en "
                   "schrijfrechten op dat bestand en op de map waarin het staat, en start Klarinto opnieuw.")
            .arg(location);
    case Cause::noSpace: // reading needs no room
    case Cause::unknown:
        break;
    }
    return QStringLiteral("Klarinto kan je instellingen niet lezen: %1 kan niet worden geopend. Klarinto werkt nu met "
                          "de standaardinstellingen. Controleer dat bestand en start Klarinto opnieuw.")
        .arg(location);
}

QString SettingsStore::damagedFileMessage()
{
    return QStringLiteral("Je instellingen konden niet worden gelezen omdat het bestand beschadigd is. Klarinto gaat "
                          "verder met de standaardinstellingen en heeft het beschadigde bestand apart bewaard.");
}

namespace {

// Why a file cannot be written, as the end of a sentence that begins with what could not be stored.
QString writeCauseClause(SettingsStore::Cause cause, const QString &location)
{
    switch (cause) {
    case SettingsStore::Cause::noSpace:
        return QStringLiteral("de schijf met %1 is vol.").arg(location);
    case SettingsStore::Cause::noPermission:
        return QStringLiteral("je hebt geen schrijfrechten op %1.").arg(location);
    case SettingsStore::Cause::folderInTheWay:
        return QStringLiteral("op de plek van het bestand %1 staat een map.").arg(location);
    case SettingsStore::Cause::unknown:
        break;
    }
    return QStringLiteral("%1 kan niet worden geschreven.").arg(location);
}

// What the user can do about it: a sentence without its full stop.
QString writeRemedy(SettingsStore::Cause cause)
{
    switch (cause) {
    case SettingsStore::Cause::noSpace:
        return QStringLiteral("Maak ruimte vrij op die schijf");
    case SettingsStore::Cause::noPermission:
        return QStringLiteral("Geef jezelf schrijfrechten op dat bestand en op de map waarin het staat");
    case SettingsStore::Cause::folderInTheWay:
        return QStringLiteral("Verplaats of verwijder die map");
    case SettingsStore::Cause::unknown:
        break;
    }
    return QStringLiteral("Controleer of er ruimte vrij is op de schijf en of je dat bestand mag wijzigen");
}

} // namespace

QString SettingsStore::notWritableMessage(Cause cause, const QString &location)
{
    return QStringLiteral("Klarinto kan je instellingen niet opslaan: ") + writeCauseClause(cause, location) +
           QLatin1Char(' ') + writeRemedy(cause) + QStringLiteral(". Tot dan kan Klarinto geen wijzigingen bewaren.");
}

QString SettingsStore::changeNotSavedMessage(Cause cause, const QString &location)
{
    return QStringLiteral("Je wijziging is niet opgeslagen: ") + writeCauseClause(cause, location) + QLatin1Char(' ') +
           writeRemedy(cause) + QStringLiteral(". Probeer het daarna opnieuw.");
}

bool SettingsStore::setValue(const QString &key, const QVariant &newValue, Origin origin)
{
    assertMainThread();
    return change(key, origin, [&] { writeStored(key, newValue); });
}

bool SettingsStore::remove(const QString &key, Origin origin)
{
    assertMainThread();
    if (!hasStoredValue(key)) return true;
    return change(key, origin, [&] { removeStored(key); });
}

bool SettingsStore::change(const QString &key, Origin origin, const std::function<void()> &apply)
{
    const QVariant before = value(key);
    const std::optional<QVariant> storedBefore = readStored(key);
    apply();
    if (persist()) {
        if (before != value(key)) Q_EMIT changed(key);
        setWriteFailure(std::nullopt);
        return true;
    }
    // What is shown must be what the next start reads: the value on disk, which is the one before.
    if (storedBefore)
        writeStored(key, *storedBefore);
    else
        removeStored(key);
    (void)persist(); // the disk holds that value either way
    // A change of the user's that was told stays told: a later failure of the program's own has the same cause.
    if (origin == Origin::program && m_writeFailure && m_writeFailure->origin != Origin::program)
        origin = m_writeFailure->origin;
    setWriteFailure(WriteFailure{origin, writeFailureCause()});
    Q_EMIT changed(key);
    return false;
}

void SettingsStore::setWriteFailure(std::optional<WriteFailure> failure)
{
    if (failure == m_writeFailure) return;
    m_writeFailure = failure;
    Q_EMIT problemChanged();
}

void SettingsStore::setStartProblem(Problem problem, Cause cause)
{
    if (problem == m_startProblem && cause == m_startCause) return;
    m_startProblem = problem;
    m_startCause = cause;
    Q_EMIT problemChanged();
}

SettingsStore::Problem SettingsStore::problem() const
{
    // A file that cannot be read is why nothing can be written: that is what the user can act on.
    if (m_startProblem == Problem::unreadable) return m_startProblem;
    if (m_writeFailure) {
        switch (m_writeFailure->origin) {
        case Origin::program:
            return Problem::notWritable;
        case Origin::user:
            return Problem::changeNotSaved;
        case Origin::userAtControl:
            break;
        }
    }
    return m_startProblem;
}

QString SettingsStore::problemMessage() const
{
    switch (problem()) {
    case Problem::none:
        return {};
    case Problem::unreadable:
        return unreadableMessage(m_startCause, location());
    case Problem::damagedFileSetAside:
        return damagedFileMessage();
    case Problem::notWritable:
        return notWritableMessage(m_writeFailure->cause, location());
    case Problem::changeNotSaved:
        return changeNotSavedMessage(m_writeFailure->cause, location());
    }
    return {};
}

QString SettingsStore::changeFailureMessage() const
{
    return m_writeFailure ? changeNotSavedMessage(m_writeFailure->cause, location()) : QString();
}

void SettingsStore::dismissProblem()
{
    if (problem() == Problem::none) return;
    m_startProblem = Problem::none;
    if (m_writeFailure && m_writeFailure->origin != Origin::userAtControl) m_writeFailure.reset();
    Q_EMIT problemChanged();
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

using Cause = SettingsStore::Cause;

// Why a file that is there cannot be read; nothing when it can, or when there is none to read.
std::optional<Cause> readFailure(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt; // a first start: nothing to read
        return errno == EACCES ? Cause::noPermission : Cause::unknown;
    }
    if (S_ISDIR(info.st_mode)) return Cause::folderInTheWay;
    const int file = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) return errno == EACCES || errno == EPERM ? Cause::noPermission : Cause::unknown;
    ::close(file);
    return std::nullopt;
}

Cause causeOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return Cause::noSpace;
    case EACCES:
    case EPERM:
        return Cause::noPermission;
    default:
        return Cause::unknown;
    }
}

// Whether a few blocks still fit in the folder: a full disk and a used-up quota fail this as they
// failed the settings.
std::optional<Cause> roomIn(const QString &folder)
{
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.Klarinto-room-XXXXXX"));
    const int file = ::mkostemp(name.data(), O_CLOEXEC);
    if (file < 0) return causeOf(errno);
    const QByteArray block(16384, '\0');
    int error = 0;
    const ssize_t written = ::write(file, block.constData(), size_t(block.size()));
    if (written != block.size())
        error = written < 0 ? errno : ENOSPC; // a short write is a full disk
    else if (::fsync(file) != 0)
        error = errno;
    ::close(file);
    ::unlink(name.constData());
    if (error != 0) return causeOf(error);
    return std::nullopt;
}

// Why the settings file at `path` could not be written, looked for after the fact: a folder in its
// place, permissions of the file or of its folder, then the room on the disk.
Cause writeFailure(const QString &path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    const bool exists = ::stat(name.constData(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return Cause::folderInTheWay;
    // The folder a new file would be made in, or the first of its parents that is there.
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo::exists(folder) && folder != QDir::rootPath()) folder = QFileInfo(folder).absolutePath();
    if (!QFileInfo(folder).isDir()) return Cause::unknown;
    // With the rights the program runs with, as the write had.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return causeOf(errno);
    if (exists && ::faccessat(AT_FDCWD, name.constData(), R_OK | W_OK, AT_EACCESS) != 0) return causeOf(errno);
    return roomIn(folder).value_or(Cause::unknown);
}

} // namespace

QSettingsStore::QSettingsStore(QObject *parent) : QSettingsStore(defaultFilePath(), parent) {}

QSettingsStore::QSettingsStore(const QString &filePath, QObject *parent)
    : SettingsStore(parent), m_setAsidePath(setAsideIfDamaged(filePath)),
      m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
    if (!m_setAsidePath.isEmpty())
        setStartProblem(Problem::damagedFileSetAside, Cause::unknown);
    else if (const std::optional<Cause> cause = readFailure(filePath))
        setStartProblem(Problem::unreadable, *cause);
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

QString QSettingsStore::shownPath(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

SettingsStore::Cause QSettingsStore::writeFailureCause() const
{
    return writeFailure(filePath());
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
