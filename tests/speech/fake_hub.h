#pragma once
// A model hub on 127.0.0.1: the tree listing and resolve URLs of repositories, with faults.

#include <QCryptographicHash>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace klarinto::speech::testing {

class FakeHub : public QObject {
public:
    enum class Behaviour { normal, truncate, stall };
    struct Route {
        int status = 200;
        QByteArray body;
        Behaviour behaviour = Behaviour::normal;
        QString redirectTo; // a path on this hub
    };

    FakeHub()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    void close() { m_server.close(); }

    struct File {
        QString name;
        QByteArray content;
        bool lfs = false;
    };

    // Serves the repository's listing and files; returns nothing.
    void addRepository(const QString &identifier, const QString &revision, const std::vector<File> &files)
    {
        nlohmann::json listing = nlohmann::json::array();
        for (const File &file : files) {
            nlohmann::json entry{{"type", "file"}, {"path", file.name.toStdString()}, {"size", file.content.size()}};
            const QByteArray blob = "blob " + QByteArray::number(file.content.size()) + '\0' + file.content;
            entry["oid"] = QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex().toStdString();
            if (file.lfs)
                entry["lfs"] = {{"oid", QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex().toStdString()},
                                {"size", file.content.size()},
                                {"pointerSize", 134}};
            listing.push_back(entry);
            routes[filePath(identifier, revision, file.name)] = Route{200, file.content};
        }
        listing.push_back({{"type", "directory"}, {"path", "subfolder"}, {"oid", "0"}, {"size", 0}});
        routes[listingPath(identifier, revision)] = Route{200, QByteArray::fromStdString(listing.dump())};
    }

    static QString listingPath(const QString &identifier, const QString &revision)
    {
        return QStringLiteral("/api/models/%1/tree/%2").arg(identifier, revision);
    }
    static QString filePath(const QString &identifier, const QString &revision, const QString &file)
    {
        return QStringLiteral("/%1/resolve/%2/%3").arg(identifier, revision, file);
    }

    QMap<QString, Route> routes;
    QStringList requests;
    bool stalled = false;

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_pending[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        buffer.clear();
        const QString path = QUrl(QString::fromLatin1(requestLine.value(1))).path();
        requests.append(path);
        if (!routes.contains(path)) {
            respond(socket, 404, "Not Found", {}, "not found");
            return;
        }
        const Route route = routes.value(path);
        if (!route.redirectTo.isEmpty()) {
            respond(socket, 302, "Found", "Location: " + (base().toString() + route.redirectTo).toLatin1() + "\r\n", {});
            return;
        }
        if (route.behaviour == Behaviour::normal) {
            respond(socket, route.status, "OK", {}, route.body);
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(route.body.size())
                      + "\r\nConnection: close\r\n\r\n" + route.body.left(route.body.size() / 2));
        socket->flush();
        if (route.behaviour == Behaviour::truncate)
            socket->disconnectFromHost();
        else
            stalled = true;
    }

    static void respond(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &headers,
                        const QByteArray &body)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QTcpSocket *, QByteArray> m_pending;
};

} // namespace klarinto::speech::testing
