#pragma once

// One of our own target programs, driven through its stdin line protocol.

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

namespace klarinto::testing {

class TargetProcess
{
public:
    TargetProcess(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The targets are accessible even though the test program itself is not.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.start(program, arguments);
        m_ready = m_process.waitForStarted(10000) && readAnswer().value(QStringLiteral("ready")).toBool();
        m_pid = m_process.processId();
    }
    ~TargetProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool isReady() const { return m_ready; }
    qint64 pid() const { return m_pid; }

    QJsonObject command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(3000);
        return readAnswer();
    }
    QString value(const QString &widget)
    {
        return command(QStringLiteral("get ") + widget).value(QStringLiteral("value")).toString();
    }
    static QString json(const QString &text)
    {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), text}}).toJson(QJsonDocument::Compact))
            .mid(5)
            .chopped(1);
    }

private:
    QJsonObject readAnswer()
    {
        // Bounded: a target that hangs fails the test instead of stalling the run. Our own
        // events keep running meanwhile, since the target may be asking for our clipboard.
        for (int i = 0; i < 500 && !m_process.canReadLine(); ++i) {
            QCoreApplication::processEvents();
            m_process.waitForReadyRead(20);
        }
        if (!m_process.canReadLine()) return {};
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    QProcess m_process;
    bool m_ready = false;
    qint64 m_pid = 0;
};

} // namespace klarinto::testing
