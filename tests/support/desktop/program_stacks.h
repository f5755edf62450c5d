#pragma once

// Where a program's threads stand, for a test whose program did not end: read with gdb before the
// program is killed, so that a hang seen once on a loaded machine says where it hung.

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

namespace klarinto::testing {

// One frame as "function file:line" (or "function library"), without address or arguments: gdb
// writes "#3  0x… in ns::f (a=...) at /path/file.cpp:12" or "#4  0x… in g () from /lib/libx.so".
inline QString shortFrame(QString line)
{
    static const QRegularExpression number(QStringLiteral(R"(^#\d+\s+(?:0x[0-9a-f]+ in )?)"));
    line.remove(number);
    QString where;
    for (const QLatin1String mark : {QLatin1String(" at "), QLatin1String(" from ")}) {
        if (const qsizetype at = line.lastIndexOf(mark); at > 0) {
            where = line.mid(at + mark.size()).section(QLatin1Char('/'), -1);
            line.truncate(at);
            break;
        }
    }
    if (const qsizetype arguments = line.lastIndexOf(QLatin1String(" (")); arguments >= 0) line.truncate(arguments);
    if (line.isEmpty()) line = QStringLiteral("?");
    return where.isEmpty() ? line : line + QLatin1Char(' ') + where;
}

// The main thread's whole stack on the first line; on the second, the other threads, each by its
// frames in the project's own code and counted where several stand alike. Read with gdb, which
// stops the program for the moment it reads.
inline QString threadStacks(qint64 pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty()) return QStringLiteral("(no gdb to read the threads with)");
    QProcess reader;
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(gdb, {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-p"), QString::number(pid),
                       QStringLiteral("-ex"), QStringLiteral("set print frame-arguments none"), QStringLiteral("-ex"),
                       QStringLiteral("thread apply all bt 40")});
    if (!reader.waitForFinished(90000)) {
        reader.kill();
        reader.waitForFinished();
        return QStringLiteral("(gdb did not finish reading the threads)");
    }
    QString mainThread;
    QMap<QString, int> others;
    QString thread;
    QStringList frames;
    // The frames in the project's own files (a system header inlined into a library is not one).
    QStringList ours;
    const auto close = [&] {
        if (thread.isEmpty()) return;
        if (thread.startsWith(QLatin1String("Thread 1 "))) {
            mainThread = QStringLiteral("main thread: ") + frames.join(QStringLiteral(" < "));
        } else {
            ++others[ours.isEmpty() ? QStringLiteral("outside our code") : ours.join(QStringLiteral(" < "))];
        }
        thread.clear();
        frames.clear();
        ours.clear();
    };
    for (const QString &line : QString::fromLocal8Bit(reader.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Thread "))) {
            close();
            thread = line;
        } else if (line.startsWith(QLatin1Char('#')) && !thread.isEmpty()) {
            frames.append(shortFrame(line));
            if (line.contains(QLatin1String("/src/")) || line.contains(QLatin1String("/tests/")))
                ours.append(frames.last());
        }
    }
    close();
    if (mainThread.isEmpty()) return QStringLiteral("(gdb read no threads)");
    QStringList counted;
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        counted.append(QStringLiteral("%1x %2").arg(it.value()).arg(it.key()));
    return mainThread + QStringLiteral("\nother threads: ") + counted.join(QStringLiteral(" ;; "));
}

} // namespace klarinto::testing
