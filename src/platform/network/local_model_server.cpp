#include "platform/network/local_model_server.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <nlohmann/json.hpp>

namespace klarinto {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::string utf8(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QByteArray requestBody(LocalModelDialect dialect, const QString &model, const QString &instructions,
                       const QString &prompt, const LanguageModelOptions &options)
{
    nlohmann::json messages = nlohmann::json::array({
        {{"role", "system"}, {"content", utf8(instructions)}},
        {{"role", "user"}, {"content", utf8(prompt)}},
    });
    nlohmann::json body = {{"model", utf8(model)}, {"messages", messages}, {"stream", false}};
    if (dialect == LocalModelDialect::ollamaChat) {
        body["options"] = {{"temperature", options.temperature}, {"num_predict", options.maximumResponseTokens}};
    } else {
        body["temperature"] = options.temperature;
        body["max_tokens"] = options.maximumResponseTokens;
    }
    const std::string text = body.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QString> answerContent(LocalModelDialect dialect, const QByteArray &bytes)
{
    const auto json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const nlohmann::json *message = nullptr;
    if (dialect == LocalModelDialect::ollamaChat) {
        if (auto it = json.find("message"); it != json.end()) message = &*it;
    } else if (auto choices = json.find("choices"); choices != json.end() && choices->is_array() && !choices->empty()) {
        const auto &first = choices->front();
        if (first.is_object())
            if (auto it = first.find("message"); it != first.end()) message = &*it;
    }
    if (!message || !message->is_object()) return std::nullopt;
    const auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    const auto &s = content->get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// One POST to the server; the answer's content, or nothing on any failure.
QCoro::Task<std::optional<QString>> post(LocalModelRoute route, QByteArray body, CancelToken cancel)
{
    if (cancel.isCancelled()) co_return std::nullopt;
    // The awaiting coroutine resumes inside the reply's finished signal (or inside abort()): neither
    // the reply nor its manager may be deleted there, so both go through deleteLater.
    struct Later {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    std::unique_ptr<QNetworkAccessManager, Later> manager(new QNetworkAccessManager);
    manager->setProxy(QNetworkProxy::NoProxy);
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);

    QNetworkRequest request(route.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The deadline race bounds a dictation's wait; this only stops a forgotten connection (the
    // launch warm-up) from lingering forever.
    request.setTransferTimeout(60'000);
    // Declared after the manager: released first, so the reply's deleteLater is queued before the
    // manager's (a manager deletes the replies it still owns).
    std::unique_ptr<QNetworkReply, Later> reply(manager->post(request, body));

    bool tooLong = false;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [r = reply.get(), &tooLong] {
        if (r->bytesAvailable() > LocalModelServer::maximumAnswerBytes) {
            tooLong = true;
            r->abort();
        }
    });
    auto onCancel = cancel.onCancel([context = QPointer<QNetworkReply>(reply.get())] {
        QMetaObject::invokeMethod(
            context,
            [context] {
                if (context) context->abort();
            },
            Qt::QueuedConnection);
    });

    co_await reply.get();
    onCancel.reset();

    if (cancel.isCancelled() || tooLong || reply->error() != QNetworkReply::NoError) co_return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) co_return std::nullopt;
    const QByteArray answer = reply->readAll();
    if (answer.size() > LocalModelServer::maximumAnswerBytes) co_return std::nullopt;
    co_return answerContent(route.dialect, answer);
}

} // namespace

std::optional<LocalModelRoute> localModelRoute(const QString &endpoint)
{
    const QUrl url(endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http") || !url.userInfo().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !isLoopbackHost(url.host()))
        return std::nullopt;
    QUrl target = url;
    if (target.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        target.setHost(QStringLiteral("127.0.0.1")); // never let name resolution pick the address
    const QString path = target.path();
    if (path.endsWith(QLatin1String("/api/chat"))) return LocalModelRoute{target, LocalModelDialect::ollamaChat};
    if (path.isEmpty() || path == QLatin1String("/")) target.setPath(QStringLiteral("/v1/chat/completions"));
    return LocalModelRoute{target, LocalModelDialect::openAiChatCompletions};
}

class LocalModelSession final : public LanguageModelSession
{
public:
    LocalModelSession(std::shared_ptr<LocalModelServer::Shared> shared, QString instructions)
        : m_shared(std::move(shared)), m_instructions(std::move(instructions))
    {}

    // Loading a model is the server's slow step; one short request with the instructions at launch
    // does it. Later sessions find the model loaded, so their warm-up is free.
    QCoro::Task<> prewarm(CancelToken cancel) override
    {
        if (m_shared->instructionsSent.exchange(true)) co_return;
        const auto config = m_shared->config();
        const auto route = localModelRoute(config.endpoint);
        if (!route || config.model.isEmpty()) {
            m_shared->instructionsSent = false;
            co_return;
        }
        LanguageModelOptions options;
        options.maximumResponseTokens = 1;
        QCoro::Task<std::optional<QString>> warming =
            post(*route, requestBody(route->dialect, config.model, m_instructions, QString(), options), cancel);
        const std::optional<QString> answer = co_await std::move(warming);
        // A warm-up that never reached the model leaves the next one to try again.
        if (!answer) m_shared->instructionsSent = false;
    }

    QCoro::Task<std::optional<QString>> respond(QString prompt, LanguageModelOptions options,
                                                CancelToken cancel) override
    {
        const auto config = m_shared->config();
        const auto route = localModelRoute(config.endpoint);
        if (!route || config.model.isEmpty()) co_return std::nullopt;
        QCoro::Task<std::optional<QString>> asking =
            post(*route, requestBody(route->dialect, config.model, m_instructions, prompt, options), cancel);
        co_return co_await std::move(asking);
    }

private:
    std::shared_ptr<LocalModelServer::Shared> m_shared;
    QString m_instructions;
};

LocalModelServer::LocalModelServer(std::function<LocalModelServerConfig()> config)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->config = std::move(config);
}

bool LocalModelServer::isAvailable() const
{
    const auto config = m_shared->config();
    return !config.model.isEmpty() && localModelRoute(config.endpoint).has_value();
}

bool LocalModelServer::supportsLocale(const QString &) const
{
    return isAvailable();
}

std::unique_ptr<LanguageModelSession> LocalModelServer::makeSession(const QString &instructions)
{
    if (!isAvailable()) return nullptr;
    return std::make_unique<LocalModelSession>(m_shared, instructions);
}

} // namespace klarinto
