#pragma once

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace klarinto {

// A soft glow: a radial gradient drawn into an ellipse or a rectangle centred in the item,
// then blurred. Qt Quick 6.4 has no blur of its own that works on every scene-graph backend,
// so the glow is rendered on the CPU; it repaints only when its inputs change, and scaling or
// fading it is left to the item's transform.
class GlowItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool ellipse MEMBER m_ellipse NOTIFY shapeChanged)
    Q_PROPERTY(qreal shapeWidth MEMBER m_shapeWidth NOTIFY shapeChanged)
    Q_PROPERTY(qreal shapeHeight MEMBER m_shapeHeight NOTIFY shapeChanged)
    Q_PROPERTY(qreal startRadius MEMBER m_startRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal endRadius MEMBER m_endRadius NOTIFY shapeChanged)
    Q_PROPERTY(QList<QColor> colors MEMBER m_colors NOTIFY shapeChanged)
    Q_PROPERTY(qreal blurRadius MEMBER m_blurRadius NOTIFY shapeChanged)
public:
    explicit GlowItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();

private:
    bool m_ellipse = true;
    qreal m_shapeWidth = 0;
    qreal m_shapeHeight = 0;
    qreal m_startRadius = 0;
    qreal m_endRadius = 1;
    QList<QColor> m_colors;
    qreal m_blurRadius = 0;
};

// Blurs an image in place, approximating a Gaussian of the given radius with three box passes.
void blurImage(QImage &image, qreal radius);

} // namespace klarinto
