#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>

#include <QQuickImageProvider>
#include <QString>
#include <initializer_list>

class QQmlEngine;

namespace klarinto {

// Registers the Outfit faces among the resources for this process only. Returns how many
// faces registered; a missing or broken file leaves its texts in a substitute font.
int registerBundledFonts();

// The icon drawn for a symbol name of the design: which Phosphor icon and weight stands in.
struct SymbolIcon {
    QString phosphorName;
    bool filled = false;
};

// The one table from symbol names to icons, read from the resources.
const QHash<QString, SymbolIcon> &symbolTable();

// Draws a symbol in one colour: "image://symbol/<symbol name>?color=<#rrggbb or #aarrggbb>".
// An unknown symbol gives an empty image of the requested size.
class SymbolImageProvider final : public QQuickImageProvider
{
public:
    SymbolImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The program's icon, the brand wave on its tile, as the desktop entry names it: the icon of every
// window, drawn at each size a window manager or task bar asks for rather than scaled from one.
QIcon applicationIcon();
// An icon drawn from one SVG picture at each of `sides`, rather than scaled from one size: what
// trays and window managers ask of it. Empty when the picture does not load.
QIcon iconFromPicture(const QString &svgPath, std::initializer_list<int> sides);

// What every QML engine of the program needs before it loads a view: the fonts, the symbol
// provider, the view models' types and the import path of the Klarinto module.
void prepareEngine(QQmlEngine &engine);

} // namespace klarinto
