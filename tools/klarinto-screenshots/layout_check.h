#pragma once

#include <QImage>
#include <QStringList>

class QQuickItem;

// Looks over a rendered scene as a careful reader would and lists what is wrong with it: an item
// that sticks out of its window or out of the card or panel it sits on, siblings that lie over
// one another, text that is cut off or spills out of its box, and text that does not stand out
// enough from what it is drawn on. `picture` is the grab of the window `root` belongs to.
//
// What is cut on purpose passes by rule: whatever lies inside a clipping ancestor (scroll views,
// flickables) only counts within the visible part, a text that elides is allowed to (except a
// button's caption), and layers that fill their parent (backgrounds, dimmers, overlays) may lie
// under or over everything else, as may an item raised above its siblings (a notice).
QStringList checkLayout(QQuickItem *root, const QImage &picture);
