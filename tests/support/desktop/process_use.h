#pragma once

// What a running process costs the machine, from /proc: each thread's time on a CPU (schedstat, in
// nanoseconds) and its context switches. A thread that blocks and is woken again switches once
// (voluntary); one that is preempted switches too (involuntary): together, its wake-ups.

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace klarinto::testing {

struct ThreadUse {
    QString name;
    std::int64_t cpuNanoseconds = 0;
    std::int64_t wakeups = 0;
};

// By thread id.
using ProcessUse = std::map<int, ThreadUse>;

inline QByteArray procFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every thread of `pid` now; empty once the process is gone.
inline ProcessUse processUse(qint64 pid)
{
    ProcessUse use;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = tasks + QLatin1Char('/') + tid;
        const QByteArray status = procFile(folder + QStringLiteral("/status"));
        const QByteArray schedstat = procFile(folder + QStringLiteral("/schedstat"));
        if (status.isEmpty() || schedstat.isEmpty()) continue; // ended meanwhile
        ThreadUse thread;
        thread.cpuNanoseconds = schedstat.split(' ').value(0).toLongLong();
        for (const QByteArray &line : status.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray key = line.left(colon), value = line.mid(colon + 1).trimmed();
            if (key == "Name") thread.name = QString::fromUtf8(value);
            if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
                thread.wakeups += value.toLongLong();
        }
        use[tid.toInt()] = thread;
    }
    return use;
}

// What the threads did between two readings; a thread started meanwhile counts from nothing, one
// that ended meanwhile is not counted. Busiest first.
struct UseBetween {
    std::int64_t cpuNanoseconds = 0;
    std::int64_t wakeups = 0;
    std::vector<ThreadUse> threads;
};

inline UseBetween useBetween(const ProcessUse &before, const ProcessUse &after)
{
    UseBetween between;
    for (const auto &[tid, now] : after) {
        const auto earlier = before.find(tid);
        ThreadUse used = now;
        if (earlier != before.end()) {
            used.cpuNanoseconds -= earlier->second.cpuNanoseconds;
            used.wakeups -= earlier->second.wakeups;
        }
        between.cpuNanoseconds += used.cpuNanoseconds;
        between.wakeups += used.wakeups;
        if (used.cpuNanoseconds > 0 || used.wakeups > 0) between.threads.push_back(used);
    }
    std::sort(between.threads.begin(), between.threads.end(), [](const ThreadUse &a, const ThreadUse &b) {
        return a.wakeups != b.wakeups ? a.wakeups > b.wakeups : a.cpuNanoseconds > b.cpuNanoseconds;
    });
    return between;
}

} // namespace klarinto::testing
