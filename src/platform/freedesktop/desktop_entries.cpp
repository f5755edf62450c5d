/*
 * Finds freedesktop desktop entries, reads values out of them, and works out which entry or name
 * belongs to a running program. One path goes from an application id to its file, then through a
 * line parser that picks the best translation for the user's locale. The other goes backwards: it
 * scans the application folders and compares the program each entry runs with an executable name,
 * using the same parser. Failures come back as empty strings. The one piece of state kept between
 * calls is the result cache of the backward lookup, guarded by a mutex.
 */
#include "platform/freedesktop/desktop_entries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>
#include <mutex>
#include <utility>

namespace klarinto {

QString findDesktopEntry(const QString &applicationId, const QStringList &searchPaths)
{
    // An id is a file name: nothing that could leave the application folders.
    if (applicationId.isEmpty() || applicationId.contains(QLatin1Char('/')) ||
        applicationId.startsWith(QLatin1Char('.')))
        return {};
    const QStringList folders =
        searchPaths.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation) : searchPaths;
    QStringList names{applicationId + QLatin1String(".desktop")};
    // A desktop entry id is ASCII by the freedesktop format; Unicode case rules have nothing to add here.
    const QString lower = applicationId.toLower();
    if (lower != applicationId) names.append(lower + QLatin1String(".desktop"));
    // Names form the outer loop, so the id as given in a late folder beats its lower-case form in
    // an early one. Within one spelling, the earlier folder wins.
    for (const QString &name : names)
        for (const QString &folder : folders) {
            const QString path = QDir(folder).filePath(name);
            if (QFileInfo(path).isFile()) return path;
        }
    return {};
}

namespace {

// Takes each backslash together with the character after it, so an escaped backslash followed by n
// yields a backslash and an n, not a line break. A lone backslash at the very end is kept.
QString unescaped(QStringView value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            result += value[i];
            continue;
        }
        // \s, \n, \t, \r stand for their characters; any other escaped character for itself.
        static constexpr char16_t escapes[][2] = {{u's', u' '}, {u'n', u'\n'}, {u't', u'\t'}, {u'r', u'\r'}};
        const QChar escaped = value[++i];
        QChar meant = escaped;
        for (const auto &[letter, character] : escapes)
            if (escaped == QChar(letter)) meant = QChar(character);
        result += meant;
    }
    return result;
}

// The locale suffixes to look for, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER,
// lang; the encoding never takes part.
QStringList localeCandidates(const QString &localeName)
{
    QString name = localeName;
    QString modifier;
    // The modifier is cut off first, because it stands after the encoding: de_AT.UTF-8@euro leaves
    // "@euro" and de_AT.UTF-8, then de_AT. The candidates become de_AT@euro, de_AT, de@euro, de.
    if (const qsizetype at = name.indexOf(QLatin1Char('@')); at >= 0) {
        modifier = name.mid(at);
        name.truncate(at);
    }
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) name.truncate(dot);
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX")) return {};
    const QString language = name.section(QLatin1Char('_'), 0, 0);
    QStringList candidates;
    // Without a country the name equals the language, so the same candidate would otherwise be
    // listed twice.
    const auto add = [&](const QString &candidate) {
        if (!candidates.contains(candidate)) candidates.append(candidate);
    };
    if (!modifier.isEmpty()) add(name + modifier);
    add(name);
    if (!modifier.isEmpty()) add(language + modifier);
    add(language);
    return candidates;
}

} // namespace

QString desktopEntryValue(const QString &entryText, const QString &key, const QString &localeName)
{
    const QStringList candidates = localeCandidates(localeName);
    QString untranslated;
    // One more than the list size means no translation found yet; real ranks run from 0 to size -
    // 1, lower being better.
    qsizetype bestRank = candidates.size() + 1;
    QString best;
    bool inMainGroup = false;
    for (QStringView line : QStringView(entryText).split(u'\n')) {
        if (line.endsWith(u'\r')) line.chop(1);
        // Any other group header ends the main group. Action groups carry keys such as Name and
        // Exec too, and those must not replace the main ones.
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup || line.startsWith(u'#')) continue;
        // Only the first equals sign separates, since a value may hold more, as in Exec=env A=b
        // program.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        const QStringView name = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        if (name == key) {
            untranslated = unescaped(value);
            continue;
        }
        // The shortest translated key adds three characters: two brackets and a one-letter locale.
        // This also turns away longer keys that merely begin alike, such as NameExtra for Name.
        if (!name.startsWith(key) || name.size() < key.size() + 3 || name[key.size()] != u'[' || !name.endsWith(u']'))
            continue;
        // For Name[de] and the key Name this takes 8 - 4 - 2 = 2 characters from position 5: "de".
        const qsizetype rank = candidates.indexOf(name.mid(key.size() + 1, name.size() - key.size() - 2).toString());
        if (rank >= 0 && rank < bestRank) {
            bestRank = rank;
            best = unescaped(value);
        }
    }
    // An empty translation counts as none, and the untranslated value is returned.
    return bestRank <= candidates.size() && !best.isEmpty() ? best : untranslated;
}

QString messagesLocaleName()
{
    // The order is the POSIX precedence, and a variable set to nothing counts as unset. A value of
    // C ends the search here and later yields no candidates, so texts stay untranslated.
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// A missing entry, an unreadable or oversized file and an absent key all give the same empty
// result.
QString desktopEntryValueOf(const QString &applicationId, const QString &key, const QStringList &searchPaths)
{
    const QString path = findDesktopEntry(applicationId, searchPaths);
    if (path.isEmpty()) return {};
    QFile file(path);
    // Entries are small; a huge file is no entry.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) return {};
    return desktopEntryValue(QString::fromUtf8(file.readAll()), key, messagesLocaleName());
}

namespace {

// The file name of the program an Exec or TryExec value runs: its first word, quotes taken off,
// past an "env", its options without arguments and its variable assignments.
QString programOfCommand(const QString &command)
{
    QStringList words;
    QString word;
    bool quoted = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        // The file format's own escapes are already undone by desktopEntryValue; this is the
        // second layer, the quoting of the command. Inside quotes a backslash makes the next
        // character literal, so an escaped quote does not end the word.
        if (quoted && c == u'\\' && i + 1 < command.size()) {
            word += command.at(++i);
            continue;
        }
        if (!quoted && (c == u' ' || c == u'\t')) {
            if (!word.isEmpty()) words.append(std::exchange(word, QString()));
            continue;
        }
        word += c;
    }
    if (!word.isEmpty()) words.append(word);
    qsizetype first = 0;
    // For env LANG=C "/opt/my app/run" %U the words env and LANG=C are passed over and the result
    // is "run".
    if (first < words.size() && QFileInfo(words.at(first)).fileName() == QLatin1String("env")) {
        ++first;
        while (first < words.size() && (words.at(first).contains(u'=') || words.at(first).startsWith(u'-'))) ++first;
    }
    return first < words.size() ? QFileInfo(words.at(first)).fileName() : QString();
}

} // namespace

QString desktopEntryIdOfExecutable(const QString &executableName, const QStringList &searchPaths)
{
    // Must turn away an empty name: an entry without Exec or TryExec gives an empty program and
    // would match it. Names with a slash could never match, as only file names are compared.
    if (executableName.isEmpty() || executableName.contains(u'/')) return {};
    const QStringList folders =
        searchPaths.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation) : searchPaths;
    // Every program in front asks, and the answer is a read of every entry: once per program and
    // set of folders is enough for a session.
    static std::mutex cacheMutex;
    static QHash<QString, QString> cache;
    const QString cacheKey = folders.join(u'\n') + u'\n' + executableName;
    {
        // The lock is not held while files are read, so a slow scan does not block others. Two
        // threads may then scan for the same program, and the later insert replaces the earlier.
        const std::lock_guard lock(cacheMutex);
        if (const auto found = cache.constFind(cacheKey); found != cache.constEnd()) return *found;
    }
    QString id;
    QStringList seen;
    for (const QString &folder : folders) {
        QStringList names = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable);
        // When several entries run the same program, the first by name in the earliest folder is
        // chosen, independent of directory order.
        names.sort();
        for (const QString &name : names) {
            // An entry in an earlier folder hides one of the same name later.
            if (seen.contains(name)) continue;
            // Noted before the file is read, so an entry marked Hidden in an early folder still
            // masks its namesake further on.
            seen.append(name);
            QFile file(QDir(folder).filePath(name));
            if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024) continue;
            const QString text = QString::fromUtf8(file.readAll());
            if (desktopEntryValue(text, QStringLiteral("Hidden")) == QLatin1String("true")) continue;
            if (programOfCommand(desktopEntryValue(text, QStringLiteral("Exec"))) == executableName ||
                programOfCommand(desktopEntryValue(text, QStringLiteral("TryExec"))) == executableName) {
                // Without the suffix the name is an id that findDesktopEntry accepts.
                id = name.chopped(int(qstrlen(".desktop")));
                break;
            }
        }
        if (!id.isEmpty()) break;
    }
    const std::lock_guard lock(cacheMutex);
    // An empty id is stored too, so a program without an entry is not searched for again; one
    // installed later stays unknown until restart.
    cache.insert(cacheKey, id);
    return id;
}

QString executableDisplayName(const QString &executablePath, const QStringList &commandLine)
{
    QString executable = QFileInfo(executablePath).fileName();
    if (executable.isEmpty() && !commandLine.isEmpty()) executable = QFileInfo(commandLine.first()).fileName();
    // Interpreters by the names Debian installs them under (python3.11, perl5.36.0, nodejs, …).
    static const QStringList interpreters{QStringLiteral("python"), QStringLiteral("perl"), QStringLiteral("ruby"),
                                          QStringLiteral("nodejs"), QStringLiteral("node"), QStringLiteral("gjs"),
                                          QStringLiteral("lua"),    QStringLiteral("bash"), QStringLiteral("dash"),
                                          QStringLiteral("zsh"),    QStringLiteral("sh")};
    // Only digits and dots may follow the name: python3.11 leaves "3.11" and counts, while
    // shotwell begins with "sh" but leaves "otwell" and does not.
    const bool interpreter = std::any_of(interpreters.begin(), interpreters.end(), [&](const QString &name) {
        if (!executable.startsWith(name)) return false;
        const QStringView rest = QStringView(executable).mid(name.size());
        return std::all_of(rest.begin(), rest.end(), [](QChar c) { return c.isDigit() || c == u'.'; });
    });
    if (!interpreter) return executable;
    // Starts past the interpreter itself: python3 -u /usr/bin/tool.py gives "tool.py".
    for (qsizetype i = 1; i < commandLine.size(); ++i) {
        const QString &argument = commandLine.at(i);
        // Code given on the command line, or a module by name: no script file to name.
        if (argument == QLatin1String("-c") || argument == QLatin1String("-m") || argument == QLatin1String("-e"))
            break;
        if (argument.startsWith(QLatin1Char('-'))) continue;
        const QString script = QFileInfo(argument).fileName();
        if (!script.isEmpty()) return script;
        break;
    }
    return executable;
}

} // namespace klarinto
