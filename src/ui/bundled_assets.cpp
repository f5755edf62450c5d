/*
 * Turns the fonts, symbol table and SVG pictures in the program's resources into what Qt's views
 * can use, and readies a QML engine to load them. prepareEngine registers the types once per
 * process, then gives the engine its import path and image providers. A symbol URL later reaches
 * requestImage, which finds its name in the table, loads the SVG that entry points to and paints
 * it in the asked colour. The fonts and the table are read on first use and kept, while icons are
 * drawn again on each call.
 */
#include "ui/bundled_assets.h"

#include "dictation/dictation_shortcut_scheme.h"
#include "dictation/dictation_status.h"

#include "ui/accessible_controls.h"
#include "ui/models/app_icons.h"
#include "ui/models/model_types.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QQmlEngine>
#include <QSvgRenderer>
#include <QUrlQuery>

// Declared at global scope, because inside klarinto the same declaration would name a different
// function.
void qml_register_types_Klarinto();

namespace klarinto {

int registerBundledFonts()
{
    // The initialiser runs on the first call, so later calls return the same count without adding
    // the faces again. Qt answers -1 for a font it cannot load and 0 is a valid id, hence the test
    // for >= 0.
    static const int registered = [] {
        int count = 0;
        for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString path = QStringLiteral(":/klarinto/fonts/Outfit-%1.ttf").arg(QLatin1String(face));
            if (QFontDatabase::addApplicationFont(path) >= 0) ++count;
        }
        return count;
    }();
    return registered;
}

const QHash<QString, SymbolIcon> &symbolTable()
{
    // If the file cannot be opened, the empty table stays for the life of the process and every
    // symbol draws as a transparent image.
    static const QHash<QString, SymbolIcon> table = [] {
        QHash<QString, SymbolIcon> result;
        QFile file(QStringLiteral(":/klarinto/icons/symbols.tsv"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return result;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
            // Skipping empty parts lets several tabs pad a column. An empty field therefore leaves
            // fewer than three parts, and the line is dropped.
            const QStringList fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
            if (fields.size() != 3) continue;
            result.insert(fields[0], SymbolIcon{fields[1], fields[2] == QLatin1String("fill")});
        }
        return result;
    }();
    return table;
}

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Without a '?' this is -1, and left(-1) returns the whole id as the name.
    const qsizetype query = id.indexOf(QLatin1Char('?'));
    const QString name = id.left(query);
    const QColor color(query < 0 ? QString() : QUrlQuery(id.mid(query + 1)).queryItemValue(QStringLiteral("color")));
    // A request lacking either side, such as 24x0, gets the full 32x32 default.
    const QSize pixels = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size) *size = pixels;

    const auto icon = symbolTable().constFind(name);
    if (icon == symbolTable().cend()) return image;
    QFile file(QStringLiteral(":/klarinto/icons/%1%2.svg")
                   .arg(icon->phosphorName, icon->filled ? QStringLiteral("-fill") : QString()));
    if (!file.open(QIODevice::ReadOnly)) return image;
    // The icons paint in currentColor; naming the colour here tints the whole drawing.
    QByteArray svg = file.readAll();
    // HexRgb leaves the alpha out, so it is applied as painter opacity below: #80ff0000 writes
    // #ff0000 into the SVG and paints at 128/255, about 0.5.
    svg.replace("currentColor", (color.isValid() ? color : QColor(Qt::black)).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (color.isValid() && color.alphaF() < 1) painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(QPointF(0, 0), pixels));
    return image;
}

QIcon applicationIcon()
{
    return iconFromPicture(QStringLiteral(":/klarinto/icons/app.klarinto.Klarinto.svg"), {16, 22, 24, 32, 48, 64, 128});
}

QIcon iconFromPicture(const QString &svgPath, std::initializer_list<int> sides)
{
    QSvgRenderer renderer(svgPath);
    QIcon icon;
    if (!renderer.isValid()) return icon;
    for (const int side : sides) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        // The painter must let go of the pixmap before the icon takes it, since a pixmap should
        // not be copied while it is being painted on.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void prepareEngine(QQmlEngine &engine)
{
    // The module is linked statically without a plugin, so its C++ types are registered here.
    static const bool registered = [] {
        qml_register_types_Klarinto();
        // The dictation layer's enumerations by name, so no view compares a bare number; by hand,
        // as this Qt's type registrar emits broken code for a foreign namespace. Registered this
        // way, an enum class is reached only through its own name:
        // "DictationStatus.DictationStatus.listening" ("DictationStatus.listening" is undefined).
        const QString enumeration = QStringLiteral("an enumeration");
        qmlRegisterUncreatableMetaObject(dictation_status::staticMetaObject, "Klarinto", 1, 0, "DictationStatus",
                                         enumeration);
        qmlRegisterUncreatableMetaObject(dictation_shortcut_scheme::staticMetaObject, "Klarinto", 1, 0,
                                         "DictationShortcutScheme", enumeration);
        registerModelTypes();
        installAccessibleControlStates();
        return true;
    }();
    Q_UNUSED(registered);
    registerBundledFonts();
    engine.addImportPath(QStringLiteral("qrc:/"));
    // The engine takes ownership of a provider. Asking first keeps a second call for the same
    // engine from replacing one that is in use.
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    if (!engine.imageProvider(QStringLiteral("appicon")))
        engine.addImageProvider(QStringLiteral("appicon"), new AppIconImageProvider);
}

} // namespace klarinto
