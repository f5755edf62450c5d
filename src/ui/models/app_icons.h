#pragma once

#include <QString>
#include <QStringList>

#include <QQuickImageProvider>

namespace klarinto {

// The Icon= value of the desktop entry "<applicationId>.desktop" in the XDG application folders
// (`searchPaths` when given, for tests), or empty when there is none.
QString desktopEntryIconName(const QString &applicationId, const QStringList &searchPaths = {});

// The icon the views show for an application: its desktop entry's icon when that names an existing
// file or an icon of the current theme, else empty (the view shows the initial instead).
QString applicationIconName(const QString &applicationId, const QStringList &searchPaths = {});

// The initial shown when an application has no icon: its first character, upper-cased without a
// locale; empty for an empty name.
QString applicationInitial(const QString &name);

// "image://appicon/<icon name or absolute path>": the theme's icon or the file; an empty image when
// neither exists, so the view falls back to the initial.
class AppIconImageProvider final : public QQuickImageProvider
{
public:
    AppIconImageProvider();
    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace klarinto
