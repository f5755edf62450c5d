#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of our network clients: each request is answered
// by the handler's verdict (a response, a hang, a dropped connection, or a body cut off halfway).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

namespace klarinto::test {

struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;
};

struct HttpResponse {
    // truncated: the full length is announced, half the body is sent, then the connection closes;
    // stalled: the same half, then the connection stays open and silent.
    enum class Kind { respond, hang, close, truncated, stalled };
    Kind kind = Kind::respond;
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(QByteArray body, int status = 200)
    {
        return {Kind::respond, status, std::move(body), {{"Content-Type", "application/json"}}};
    }
    static HttpResponse hang() { return {Kind::hang, 0, {}, {}}; }
    static HttpResponse close() { return {Kind::close, 0, {}, {}}; }
};

class LoopbackHttpServer : public QObject
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit LoopbackHttpServer(Handler handler);
    // HTTPS with the given certificate and key.
    LoopbackHttpServer(Handler handler, const QSslConfiguration &tls);
    QUrl url(const QString &path = QString()) const;
    void stopListening() { m_server->close(); }
    QList<HttpRequest> requests() const { return m_requests; }

private:
    void onReadable(QTcpSocket *socket);

    void listen();

    Handler m_handler;
    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QList<HttpRequest> m_requests;
};

} // namespace klarinto::test
