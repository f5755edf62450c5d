/*
 * Listens on a free local port, gathers a connection's bytes into an HttpRequest, records it and
 * hands it to the handler. The bytes collect in a "buffer" property on the socket until the
 * headers and the announced body are there, so a request split over several reads is answered
 * once. The kind in the handler's response then decides what is written and whether the connection
 * closes. All of it hangs on Qt signals, so the event loop of the server's thread must run.
 */
#include "loopback_http_server.h"

#include <QHostAddress>
#include <QSslServer>

namespace klarinto::test {

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : m_handler(std::move(handler)), m_server(std::make_unique<QTcpServer>())
{
    listen();
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const QSslConfiguration &tls)
    : m_handler(std::move(handler)), m_tls(true)
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    m_server = std::move(server);
    listen();
}

void LoopbackHttpServer::listen()
{
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        }
    });
}

QUrl LoopbackHttpServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    // This reads as 0 once stopListening() has closed the server, so a test takes its URL before
    // that.
    url.setPort(m_server->serverPort());
    url.setPath(path);
    return url;
}

void LoopbackHttpServer::onReadable(QTcpSocket *socket)
{
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    HttpRequest request;
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name == "content-length") length = value.toLongLong();
    }
    // With headerEnd at 40 and a Content-Length of 10, the request is complete at 40 + 4 + 10 = 54
    // bytes; with fewer, the buffer waits for the next readyRead.
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    socket->setProperty("buffer", QByteArray());
    // Recorded before the handler runs, so a request left hanging or dropped still shows in
    // requests().
    m_requests.append(request);

    const HttpResponse response = m_handler(request);
    switch (response.kind) {
    case HttpResponse::Kind::hang:
        return;
    case HttpResponse::Kind::close:
        socket->abort();
        return;
    case HttpResponse::Kind::respond:
    case HttpResponse::Kind::truncated:
    case HttpResponse::Kind::stalled: {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
        for (const auto &[name, value] : response.headers) out += name + ": " + value + "\r\n";
        // The length is that of the whole body: a 10-byte body cut to 5 leaves the client
        // expecting 5 more.
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
        const bool whole = response.kind == HttpResponse::Kind::respond;
        out += whole ? response.body : response.body.left(response.body.size() / 2);
        socket->write(out);
        socket->flush();
        if (response.kind != HttpResponse::Kind::stalled) socket->disconnectFromHost();
        return;
    }
    }
}

} // namespace klarinto::test
