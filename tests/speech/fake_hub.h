/*
 * Imitates a model hub over a loopback HTTP server, so that downloads can be tested with chosen
 * faults. Adding a repository computes the hashes a client will check and stores the listing and
 * the files as routes keyed by path. A request is logged, looked up and answered according to its
 * route: a redirect, a full body, a cut one or a stalled one. Tests change the public routes after
 * adding a repository to arrange a fault.
 */
#pragma once
// A model hub on 127.0.0.1: the tree listing and resolve URLs of repositories, with faults.

#include "loopback_http_server.h"

#include <QCryptographicHash>
#include <QMap>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace klarinto::speech::testing {

class FakeHub
{
public:
    enum class Behaviour { normal, truncate, stall };
    struct Route {
        int status = 200;
        QByteArray body;
        Behaviour behaviour = Behaviour::normal;
        QString redirectTo; // a path on this hub
    };

    FakeHub() = default;
    // The server's handler captures this, so a copied hub would answer from the routes of the
    // original.
    FakeHub(const FakeHub &) = delete;
    FakeHub &operator=(const FakeHub &) = delete;

    QUrl base() const { return m_server.url(); }
    void close() { m_server.stopListening(); }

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
            // Git's object hash covers a header as well as the content: for the two bytes {} the
            // hashed input is "blob 2", a zero byte, then {}.
            const QByteArray blob = "blob " + QByteArray::number(file.content.size()) + '\0' + file.content;
            entry["oid"] = QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex().toStdString();
            if (file.lfs)
                entry["lfs"] = {
                    {"oid", QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex().toStdString()},
                    {"size", file.content.size()},
                    {"pointerSize", 134}};
            listing.push_back(entry);
            // Adding the same repository again replaces these routes whole, including any redirect
            // or behaviour a test had set on them.
            routes[filePath(identifier, revision, file.name)] = Route{200, file.content};
        }
        // An entry that is no file and has no route behind it, so a client that tries to fetch it
        // gets a 404.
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
    klarinto::test::HttpResponse serve(const klarinto::test::HttpRequest &request)
    {
        using klarinto::test::HttpResponse;
        // Any query is cut off here, so routes and the request log hold bare paths.
        const QString path = QUrl(QString::fromLatin1(request.path)).path();
        requests.append(path);
        if (!routes.contains(path)) return {HttpResponse::Kind::respond, 404, "not found", {}};
        const Route route = routes.value(path);
        // A redirect wins over everything else in the route: its status, body and behaviour are
        // then ignored.
        if (!route.redirectTo.isEmpty())
            return {HttpResponse::Kind::respond,
                    302,
                    {},
                    {{"Location", (base().toString() + route.redirectTo).toLatin1()}}};
        switch (route.behaviour) {
        case Behaviour::normal:
            return {HttpResponse::Kind::respond, route.status, route.body, {}};
        case Behaviour::truncate:
            return {HttpResponse::Kind::truncated, 200, route.body, {}};
        case Behaviour::stall:
            // Stays set from here on; tests poll it to learn that the download has reached the
            // stalling route.
            stalled = true;
            return {HttpResponse::Kind::stalled, 200, route.body, {}};
        }
        return {};
    }

    // Declared last, so it is built after the routes its handler reads and destroyed before them.
    klarinto::test::LoopbackHttpServer m_server{
        [this](const klarinto::test::HttpRequest &request) { return serve(request); }};
};

} // namespace klarinto::speech::testing
