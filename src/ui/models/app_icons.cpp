#include "ui/models/app_icons.h"

#include "platform/freedesktop/desktop_entries.h"
#include "writing/text_kit.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

namespace klarinto {

QString desktopEntryIconName(const QString &applicationId, const QStringList &searchPaths)
{
    // Icon names are not translated.
    return desktopEntryValueOf(applicationId, QStringLiteral("Icon"), searchPaths);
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
