#include "layout_check.h"

#include "ui/design_tokens.h"

#include <QFont>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace klarinto;

namespace {

// Rounding, antialiasing and the one-point shadows of the design may reach this far past an edge.
constexpr qreal tolerance = 2.0;

bool isA(const QObject *object, const char *className)
{
    return object->inherits(className);
}

bool isText(const QQuickItem *item)
{
    return isA(item, "QQuickText") || isA(item, "QQuickTextEdit") || isA(item, "QQuickTextInput");
}

// Controls that draw as one piece: their inside is theirs to arrange.
bool isLeafControl(const QQuickItem *item)
{
    for (const char *name : {"QQuickAbstractButton", "QQuickTextField", "QQuickTextArea", "QQuickComboBox",
                             "QQuickProgressBar", "QQuickSlider", "QQuickSpinBox", "QQuickBusyIndicator"})
        if (isA(item, name)) return true;
    return false;
}

bool isCard(const QQuickItem *item)
{
    return QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("KlarintoCard_QML"));
}

// Something that is drawn as a surface other items sit on: a card, a filled or bordered
// rectangle, a popup.
bool isSurface(const QQuickItem *item)
{
    if (isCard(item) || isA(item, "QQuickPopupItem")) return true;
    if (!isA(item, "QQuickRectangle") || item->childItems().isEmpty()) return false;
    const QColor fill = item->property("color").value<QColor>();
    return fill.alpha() > 0;
}

QString typeName(const QObject *object)
{
    QString name = QString::fromLatin1(object->metaObject()->className());
    if (const qsizetype cut = name.indexOf(QLatin1String("_QML")); cut > 0) name.truncate(cut);
    if (name.startsWith(QLatin1String("QQuick"))) name.remove(0, 6);
    return name;
}

QString shortText(const QQuickItem *item)
{
    QString text = item->property("text").toString().simplified();
    if (text.size() > 40) text = text.left(39) + QChar(0x2026);
    return text;
}

// "Text 'Hulp nodig' in errorCard/statusDashboard": the item and its named ancestors.
QString describe(const QQuickItem *item)
{
    QString out = item->objectName().isEmpty() ? typeName(item) : item->objectName();
    if (isText(item) || isA(item, "QQuickAbstractButton")) out += QStringLiteral(" '%1'").arg(shortText(item));
    QStringList names;
    for (const QQuickItem *up = item->parentItem(); up && names.size() < 3; up = up->parentItem())
        if (!up->objectName().isEmpty()) names << up->objectName();
    if (!names.isEmpty()) out += QStringLiteral(" in ") + names.join(QLatin1Char('/'));
    return out;
}

QString rectText(const QRectF &r)
{
    return QStringLiteral("(%1,%2 %3×%4)")
        .arg(qRound(r.x()))
        .arg(qRound(r.y()))
        .arg(qRound(r.width()))
        .arg(qRound(r.height()));
}

bool within(const QRectF &inner, const QRectF &outer)
{
    return inner.left() >= outer.left() - tolerance && inner.top() >= outer.top() - tolerance &&
           inner.right() <= outer.right() + tolerance && inner.bottom() <= outer.bottom() + tolerance;
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

qreal opacityOf(const QQuickItem *item)
{
    return item->isVisible() ? item->opacity() : 0;
}

// The part of an item that shows something: its text, its picture, a whole control, or what its
// children show. Empty for plain rectangles and other layers.
QRectF inkOf(const QQuickItem *item, const QRectF &clip)
{
    if (opacityOf(item) <= 0.01) return {};
    QRectF visible = clip;
    if (item->clip()) visible &= sceneRect(item);
    if (isLeafControl(item)) return sceneRect(item) & visible;
    if (isText(item)) {
        if (item->property("text").toString().trimmed().isEmpty()) return {};
        const qreal w = std::min(item->width(), item->property("contentWidth").toReal());
        const qreal h = std::min(item->height(), item->property("contentHeight").toReal());
        const int align = item->property("horizontalAlignment").toInt();
        qreal x = 0;
        if (align & Qt::AlignRight)
            x = item->width() - w;
        else if (align & Qt::AlignHCenter)
            x = (item->width() - w) / 2;
        return item->mapRectToScene(QRectF(x, 0, w, h)) & visible;
    }
    // Icons show something; painted glows and other decoration do not.
    if (isA(item, "QQuickImage")) return sceneRect(item) & visible;
    if (isA(item, "QQuickPaintedItem")) return {};
    QRectF ink;
    for (const QQuickItem *child : item->childItems()) {
        const QRectF part = inkOf(child, visible);
        if (!part.isEmpty()) ink |= part;
    }
    return ink;
}

bool isInkLeaf(const QQuickItem *item)
{
    return isLeafControl(item) || isA(item, "QQuickImage") ||
           (isText(item) && !item->property("text").toString().trimmed().isEmpty());
}

// A translucent layer over the whole window: what lies under it is dimmed on purpose, behind a
// sheet or dialog, and not meant to be read until that closes.
bool isScrim(const QQuickItem *item, const QRectF &window)
{
    if (!isA(item, "QQuickRectangle") || !item->isVisible()) return false;
    const QColor fill = item->property("color").value<QColor>();
    const QRectF rect = sceneRect(item);
    return fill.alphaF() > 0.05 && fill.alphaF() < 0.95 && rect.width() >= window.width() - 1 &&
           rect.height() >= window.height() - 1;
}

struct Context {
    QRectF window;
    QRectF clip;
    bool clipped = false;
    // The view that scrolls up and down only, around the item: what it cuts at its sides is lost
    // to the reader, as no scrolling brings it back.
    const QQuickItem *upright = nullptr;
    QRectF uprightRect;
    qreal opacity = 1;
    const QQuickItem *surface = nullptr;
    QRectF surfaceRect;
};

class Checker
{
public:
    Checker(const QImage &picture, qreal scale) : m_picture(picture), m_scale(scale) {}

    // Numbers every item in painting order and notes the last scrim.
    void order(const QQuickItem *item, const QRectF &window)
    {
        m_order.insert(item, m_order.size());
        if (isScrim(item, window)) m_lastScrim = m_order.size() - 1;
        for (const QQuickItem *child : item->childItems()) order(child, window);
    }

    void walk(const QQuickItem *item, Context context)
    {
        context.opacity *= opacityOf(item);
        if (context.opacity <= 0.01) return;
        const QRectF rect = sceneRect(item);
        const bool hasArea = item->width() > 0 && item->height() > 0;
        if (hasArea && context.clipped && (rect & context.clip).isEmpty()) return; // scrolled away on purpose

        // What shows something must lie inside its window and its surface; shadows, halos and
        // other decoration may reach past them.
        if (hasArea && !context.clipped && (isInkLeaf(item) || item->clip())) {
            if (!within(rect, context.window))
                return report(
                    item,
                    QStringLiteral("lies outside the window %1 at %2").arg(rectText(context.window), rectText(rect)));
            if (context.surface && !within(rect, context.surfaceRect))
                return report(item, QStringLiteral("sticks out of %1 %2 by %3")
                                        .arg(describe(context.surface), rectText(context.surfaceRect), rectText(rect)));
        }
        if (hasArea && context.upright && isInkLeaf(item) &&
            (rect.left() < context.uprightRect.left() - tolerance ||
             rect.right() > context.uprightRect.right() + tolerance))
            return report(item, QStringLiteral("is cut off at the side of %1 %2 at %3")
                                    .arg(describe(context.upright), rectText(context.uprightRect), rectText(rect)));
        if (isText(item)) checkText(item, context);

        if (hasArea && isA(item, "QQuickFlickable")) {
            const bool sideways = item->property("contentWidth").toReal() > item->width() + tolerance;
            context.upright = sideways ? nullptr : item;
            context.uprightRect = rect;
        }
        if (hasArea && item->clip()) {
            context.clip &= rect;
            context.clipped = true;
        }
        if (hasArea && isSurface(item) && !context.clipped) {
            context.surface = item;
            context.surfaceRect = rect;
        }
        if (!isLeafControl(item)) checkSiblings(item, context);
        for (const QQuickItem *child : item->childItems()) walk(child, context);
    }

    QStringList faults;

private:
    void report(const QQuickItem *item, const QString &what) { faults << describe(item) + QLatin1Char(' ') + what; }

    void checkSiblings(const QQuickItem *parent, const Context &context)
    {
        const QRectF parentRect = sceneRect(parent);
        std::vector<std::pair<const QQuickItem *, QRectF>> inked;
        for (const QQuickItem *child : parent->childItems()) {
            if (opacityOf(child) <= 0.01) continue;
            // A layer over or under the whole parent (background, dimmer, overlay) is meant to.
            const QRectF own = sceneRect(child);
            if (parentRect.width() > 0 && std::abs(own.width() - parentRect.width()) <= 1 &&
                std::abs(own.height() - parentRect.height()) <= 1)
                continue;
            const QRectF ink = inkOf(child, context.clip);
            if (!ink.isEmpty()) inked.emplace_back(child, ink);
        }
        for (size_t i = 0; i < inked.size(); ++i)
            for (size_t j = i + 1; j < inked.size(); ++j) {
                // An item raised above its siblings floats over them on purpose (a notice).
                if (inked[i].first->z() != inked[j].first->z()) continue;
                const QRectF both = inked[i].second & inked[j].second;
                if (both.width() > 1.5 && both.height() > 1.5)
                    faults << QStringLiteral("%1 %2 overlaps %3 %4")
                                  .arg(describe(inked[i].first), rectText(inked[i].second), describe(inked[j].first),
                                       rectText(inked[j].second));
            }
    }

    void checkText(const QQuickItem *item, const Context &context)
    {
        const QString text = item->property("text").toString();
        if (text.trimmed().isEmpty()) return;
        const bool isLabel = isA(item, "QQuickText");
        const int elide = isLabel ? item->property("elide").toInt() : Qt::ElideNone;
        // A button's caption: the button's own text, directly its content or inside its
        // icon-and-label. (A list row made a button may elide its summary line as any label may.)
        const QQuickItem *up = item->parentItem();
        const auto captionOf = [&text](const QQuickItem *button) {
            return button && isA(button, "QQuickAbstractButton") && button->property("text").toString() == text;
        };
        const bool caption = up && (captionOf(up) || captionOf(up->parentItem()));
        if (isLabel && item->property("truncated").toBool() && (elide == Qt::ElideNone || caption))
            report(item, caption ? QStringLiteral("caption is cut short") : QStringLiteral("is cut short"));
        const qreal contentWidth = item->property("contentWidth").toReal();
        const qreal contentHeight = item->property("contentHeight").toReal();
        // A text input scrolls sideways within its field, and a clipped text cuts on purpose.
        if (!isA(item, "QQuickTextInput") && !item->clip() && elide == Qt::ElideNone) {
            if (contentWidth > item->width() + 1)
                report(
                    item,
                    QStringLiteral("is %1 wide in a box of %2").arg(qRound(contentWidth)).arg(qRound(item->width())));
            if (contentHeight > item->height() + 1)
                report(
                    item,
                    QStringLiteral("is %1 high in a box of %2").arg(qRound(contentHeight)).arg(qRound(item->height())));
        }
        checkContrast(item, context);
    }

    void checkContrast(const QQuickItem *item, const Context &context)
    {
        // Faded and disabled texts say by their look that they are not to be read now, and so
        // does a text under a scrim.
        if (context.opacity < 0.5 || !item->isEnabled()) return;
        if (m_order.value(item, 0) < m_lastScrim) return;
        QColor colour = item->property("color").value<QColor>();
        if (!colour.isValid() || colour.alpha() == 0) return;
        const QRectF area = sceneRect(item) & context.clip & context.window;
        const QRect pixels =
            QRectF(area.x() * m_scale, area.y() * m_scale, area.width() * m_scale, area.height() * m_scale)
                .toAlignedRect() &
            m_picture.rect();
        if (pixels.width() < 2 || pixels.height() < 2) return;
        const QColor background = dominantColour(pixels);
        colour.setAlphaF(float(colour.alphaF() * context.opacity));
        const QColor shown = KlarintoPalette::composited(colour, background);
        const QFont font = item->property("font").value<QFont>();
        const qreal pixelSize = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
        const bool large = pixelSize >= 24 || (pixelSize >= 18.66 && font.weight() >= QFont::DemiBold);
        const qreal needed = large ? 3.0 : 4.5;
        const qreal ratio = KlarintoPalette::contrastRatio(shown, background);
        if (ratio + 0.005 < needed)
            report(item, QStringLiteral("stands %1:1 in %2 on %3 (needs %4:1)")
                             .arg(ratio, 0, 'f', 2)
                             .arg(shown.name(), background.name())
                             .arg(needed, 0, 'f', 1));
    }

    // What most of the text's box shows: the surface behind the letters.
    QColor dominantColour(const QRect &pixels) const
    {
        QHash<uint, std::pair<int, std::array<qint64, 3>>> bins;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(m_picture.constScanLine(y));
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QRgb p = line[x];
                auto &bin = bins[((qRed(p) >> 3) << 10) | ((qGreen(p) >> 3) << 5) | (qBlue(p) >> 3)];
                ++bin.first;
                bin.second[0] += qRed(p);
                bin.second[1] += qGreen(p);
                bin.second[2] += qBlue(p);
            }
        }
        auto best = bins.cbegin();
        for (auto it = bins.cbegin(); it != bins.cend(); ++it)
            if (it->first > best->first) best = it;
        const int n = best->first;
        return QColor(int(best->second[0] / n), int(best->second[1] / n), int(best->second[2] / n));
    }

    QImage m_picture;
    qreal m_scale;
    QHash<const QQuickItem *, qsizetype> m_order;
    qsizetype m_lastScrim = -1;
};

} // namespace

QStringList checkLayout(QQuickItem *root, const QImage &picture)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const qreal scale = root->window() ? root->window()->effectiveDevicePixelRatio() : 1;
    Checker checker(rgb, scale);
    Context context;
    context.window = sceneRect(root);
    context.clip = context.window;
    checker.order(root, context.window);
    checker.walk(root, context);
    checker.faults.removeDuplicates();
    return checker.faults;
}
