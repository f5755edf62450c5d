#pragma once

// The main thread's pulse: a timer that must keep firing while work waits on another program (a
// clipboard owner that answers late or never). A frozen thread shows as a long gap between beats.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace klarinto::testing {

struct MainThreadPulse {
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer timer;
    MainThreadPulse()
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] { longestGap = std::max(longestGap, sinceBeat.restart()); });
        sinceBeat.start();
        timer.start();
    }
};

} // namespace klarinto::testing
