#pragma once

#include "foundation/serial_executor.h"
#include "speech/model_hub.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <chrono>
#include <memory>

namespace klarinto::speech {

// The model hub over HTTPS (Qt Network, the system's certificate store; redirects to the
// hub's content servers are followed, never from HTTPS to HTTP). A repository's file list,
// sizes and hashes come from the hub's tree listing at the revision; each file is streamed
// to a private temporary name, checked against its size and hash (or the program's pinned
// values) and only then renamed into place. Directories are opened without following
// symbolic links. A download that receives nothing for `stallTimeout` is abandoned.
// Downloads run on the hub's own worker thread (receiving, hashing and writing never happen on
// the caller's thread); the caller resumes on its own thread; progress is reported on the worker.
class HttpModelHub final : public ModelHub
{
public:
    struct Options {
        QUrl base = QUrl(QStringLiteral("https://huggingface.co"));
        std::chrono::milliseconds stallTimeout = std::chrono::seconds(30);
    };

    HttpModelHub(std::shared_ptr<Clock> clock, Options options);
    explicit HttpModelHub(std::shared_ptr<Clock> clock) : HttpModelHub(std::move(clock), Options{}) {}
    ~HttpModelHub() override;

    QCoro::Task<QString> download(QString base, HubRepository repository, std::vector<PinnedFile> pins,
                                  Progress progress, CancelToken token) override;

    // A relative path of plain components: no empty, "." or ".." component, no leading "/",
    // no backslash and no NUL.
    static bool isPlainRelativePath(const QString &path);

private:
    struct Expected {
        QString name;
        qint64 size = 0;
        QByteArray hashHex;
        enum class Kind { sha256, gitBlobSha1 } kind = Kind::sha256;
    };

    // Into `directory` under expected.name, verified; with directory < 0 the body is kept in
    // m_lastListing instead.
    QCoro::Task<QString> downloadHere(QString base, HubRepository repository, std::vector<PinnedFile> pins,
                                      Progress progress, CancelToken token);
    QCoro::Task<void> fetchFile(QNetworkAccessManager &network, QUrl url, int directory, Expected expected,
                                std::function<void(qint64)> advanced, CancelToken token);
    QUrl fileUrl(const HubRepository &repository, const QString &file) const;

    std::shared_ptr<Clock> m_clock;
    Options m_options;
    QByteArray m_lastListing;
    // Last: destroyed first, so no download outlives the members it uses.
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace klarinto::speech
