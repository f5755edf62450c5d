#include "ui/models/app_icons.h"

#include "writing/text_kit.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QStandardPaths>
#include <QTextStream>

namespace klarinto {

namespace {

QString iconOfDesktopFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inMainGroup && line.startsWith(QLatin1String("Icon="))) return line.mid(5).trimmed();
    }
    return {};
}

} // namespace

QString desktopEntryIconName(const QString &applicationId, const QStringList &searchPaths)
{
    // An id is a file name: nothing that could leave the application folders.
    if (applicationId.isEmpty() || applicationId.contains(QLatin1Char('/')) ||
        applicationId.startsWith(QLatin1Char('.')))
        return {};
    const QStringList folders =
        searchPaths.isEmpty() ? QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation) : searchPaths;
    QStringList names{applicationId + QLatin1String(".desktop")};
    // WM_CLASS classes are often the capitalised form of the entry's name ("Firefox", "firefox").
    const QString lower = applicationId.toLower();
    if (lower != applicationId) names.append(lower + QLatin1String(".desktop"));
    for (const QString &name : names)
        for (const QString &folder : folders) {
            const QString path = QDir(folder).filePath(name);
            if (!QFileInfo(path).isFile()) continue;
            const QString icon = iconOfDesktopFile(path);
            if (!icon.isEmpty()) return icon;
        }
    return {};
}

QString applicationIconName(const QString &applicationId, const QStringList &searchPaths)
{
    const QString icon = desktopEntryIconName(applicationId, searchPaths);
    if (icon.isEmpty()) return {};
    if (QFileInfo(icon).isAbsolute()) return QFileInfo(icon).isFile() ? icon : QString();
    // The theme is only known to a GUI application.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return icon;
    return QIcon::hasThemeIcon(icon) ? icon : QString();
}

QString applicationInitial(const QString &name)
{
    if (name.isEmpty()) return {};
    const text::Graphemes characters(name);
    // Upper-cased with the root locale's full mapping, as in every language the same.
    // The view aliases the QString's buffer, so the QString must outlive it.
    const QString firstCharacter = characters.at(0).toString();
    icu::UnicodeString first = text::icuView(firstCharacter);
    first.toUpper(icu::Locale::getRoot());
    return text::fromIcu(first);
}

AppIconImageProvider::AppIconImageProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}

QPixmap AppIconImageProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QSize wanted = requestedSize.isValid() ? requestedSize : QSize(56, 56);
    const QIcon icon = QFileInfo(id).isAbsolute() ? QIcon(id) : QIcon::fromTheme(id);
    const QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(wanted);
    if (size) *size = pixmap.size();
    return pixmap;
}

} // namespace klarinto
