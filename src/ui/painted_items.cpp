/*
 * Renders a radial glow into an off-screen image, blurs it and draws the result on the item. A
 * change to any of the item's properties schedules a repaint through shapeChanged. Each of the
 * three blur passes runs along the rows into a scratch buffer and along the columns back, so the
 * result ends up in the image itself.
 */
#include "ui/painted_items.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace klarinto {

GlowItem::GlowItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    connect(this, &GlowItem::shapeChanged, this, [this] { update(); });
}

void GlowItem::paint(QPainter *painter)
{
    if (m_colors.isEmpty() || width() <= 0 || height() <= 0) return;
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The image is sized in device pixels while drawing stays in item units: a 100 by 50 item at
    // ratio 2 gets 200 by 100 pixels.
    QImage image((QSizeF(width(), height()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before blurImage() writes to the pixels directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2, height() / 2);
        QRadialGradient gradient(centre, m_endRadius, centre, m_startRadius);
        // Stops are spread evenly between the start and the end radius.
        const qsizetype last = m_colors.size() - 1;
        // Three colours land at 0, 0.5 and 1; a single colour goes to 0, which avoids dividing by
        // zero.
        for (qsizetype i = 0; i <= last; ++i) gradient.setColorAt(last ? qreal(i) / last : 0, m_colors[i]);
        const QRectF shape(centre.x() - m_shapeWidth / 2, centre.y() - m_shapeHeight / 2, m_shapeWidth, m_shapeHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        if (m_ellipse)
            p.drawEllipse(shape);
        else
            p.drawRect(shape);
    }
    blurImage(image, m_blurRadius * dpr);
    painter->drawImage(QPointF(0, 0), image);
}

namespace {

// Keeps a running sum per byte channel, so the cost per pixel does not grow with the radius. With
// radius 1, the values 0, 0, 90, 0, 0 become 0, 30, 30, 30, 0. `in` and `out` must be different
// buffers, because pixels already passed are read again when they leave the window.
void boxBlurLine(const quint32 *in, quint32 *out, int count, int stride, int radius)
{
    const int window = 2 * radius + 1;
    int sums[4] = {0, 0, 0, 0};
    auto add = [&](quint32 pixel, int sign) {
        for (int c = 0; c < 4; ++c) sums[c] += sign * int((pixel >> (8 * c)) & 0xFF);
    };
    // Positions beyond an end repeat the edge pixel, so the divisor stays right there too.
    auto at = [&](int i) { return in[std::clamp(i, 0, count - 1) * stride]; };
    for (int i = -radius; i <= radius; ++i) add(at(i), 1);
    for (int i = 0; i < count; ++i) {
        quint32 pixel = 0;
        for (int c = 0; c < 4; ++c) pixel |= quint32(sums[c] / window) << (8 * c);
        out[i * stride] = pixel;
        add(at(i + radius + 1), 1);
        add(at(i - radius), -1);
    }
}

} // namespace

void blurImage(QImage &image, qreal radius)
{
    if (radius < 0.5 || image.isNull()) return;
    // Three box passes of half-width r give a Gaussian of sigma about r; the blur radius of
    // the design is taken as twice the sigma.
    const int box = std::max(1, int(std::lround(radius / 2)));
    const int w = image.width(), h = image.height();
    // Rows are addressed as y * w, which needs an image of 32 bits per pixel, whose rows have no
    // padding.
    std::vector<quint32> scratch(size_t(w) * h);
    auto *pixels = reinterpret_cast<quint32 *>(image.bits());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) boxBlurLine(pixels + y * w, scratch.data() + y * w, w, 1, box);
        for (int x = 0; x < w; ++x) boxBlurLine(scratch.data() + x, pixels + x, h, w, box);
    }
}

} // namespace klarinto
