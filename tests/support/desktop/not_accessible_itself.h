#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace klarinto::testing {

// A desktop test calls the accessibility bus from its main thread; were the test program itself
// on that bus, a lookup that reaches it would wait for that very thread.
inline const bool notAccessibleItself = [] {
    qputenv("QT_ACCESSIBILITY", "0");
    qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    return true;
}();

} // namespace klarinto::testing
