/*
 * Downloads a repository's files over HTTP into a local directory tree and verifies each one
 * before it appears under its final name. download() moves the work to the hub's own executor,
 * where downloadHere() checks all names, fetches the listing, settles a size and hash per file,
 * and then fetches the files one after another. fetchFile() serves both kinds of request: a
 * listing ends up in m_lastListing, a file goes through a temporary name. Failures surface as
 * HubError, cancellation as OperationCancelled.
 */
#include "speech/model_hub_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <map>

namespace klarinto::speech {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value = -1) : fd(value) {}
    // The source is left at -1, so exactly one object closes the descriptor.
    Descriptor(Descriptor &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// For failures that neither freeing disk space nor a better connection would solve. Being
// noreturn, it can end a function such as listedSize() that has no value to return.
[[noreturn]] void fail(const std::string &what)
{
    throw HubError(HubError::Kind::other, what);
}

// Takes the error number as an argument because cleanup calls made before it may overwrite errno.
// A full disk and an exhausted quota both count as lack of space.
[[noreturn]] void failFromErrno(int error, const std::string &what)
{
    if (error == ENOSPC || error == EDQUOT) throw HubError(HubError::Kind::noSpace, what);
    fail(what + ": " + std::strerror(error));
}

// A size from the listing: a whole number of bytes that fits in 64 bits. A float such as 1e300
// would otherwise be converted with undefined behaviour.
qint64 listedSize(const nlohmann::json &value)
{
    // The JSON parser stores non-negative whole numbers as unsigned and negative ones as signed,
    // hence two branches. 9223372036854775807 still fits, one more is refused here, and -1 fails
    // the second test.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
        return qint64(value.get<std::uint64_t>());
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() >= 0)
        return value.get<std::int64_t>();
    fail("the listing gives an invalid size");
}

// Empty text passes, so callers must check the length as well. The cast is needed because isxdigit
// is undefined for negative char values.
bool isHexadecimal(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Opens (creating where missing) the directory below parent along components, refusing any
// component that is a symbolic link.
Descriptor openDirectoryChain(int parent, const QStringList &components)
{
    // Works on a duplicate, so the caller keeps ownership of parent. With no components the
    // duplicate itself is the result, which is the case for a file at the top of the repository.
    Descriptor current(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    if (current.fd < 0) failFromErrno(errno, "directory");
    for (const QString &component : components) {
        const QByteArray name = QFile::encodeName(component);
        // A name that already exists is accepted here; the openat below then decides whether it
        // really is a directory.
        if (::mkdirat(current.fd, name.constData(), 0700) != 0 && errno != EEXIST)
            failFromErrno(errno, "create directory");
        Descriptor next(::openat(current.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) failFromErrno(errno, "open directory (symbolic links are not followed)");
        // Closes the level above. Each step starts from an open descriptor rather than a path, so
        // renaming a parent meanwhile cannot lead the chain elsewhere.
        current = std::move(next);
    }
    return current;
}

// Decides between HubError::Kind::network and other. HTTP error statuses, TLS failures and aborted
// requests fall under default and count as other.
bool isNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// One request in flight, shared by its awaiting task, its watchdog and its signal handlers.
struct Transfer {
    // Not owned: fetchFile() deletes the reply when it ends, while the watchdog may hold this
    // struct a little longer. Test done before touching the pointer.
    QNetworkReply *reply = nullptr;
    std::shared_ptr<OneShot> finished = OneShot::create();
    // Set by arriving headers or data, and cleared by the watchdog at the end of each period.
    bool sawData = false;
    bool timedOut = false;
    bool cancelled = false;
    bool done = false;
};

// Aborts a transfer once a whole period passes without any sign of data. The wait after the last
// data therefore lies between one and two periods: with a timeout of 30 s, data at 29 s leads to
// an abort at 60 s, and so does data at 1 s. A slow download that keeps delivering is never cut
// off by this.
QCoro::Task<void> watchForStall(std::shared_ptr<Transfer> transfer, std::shared_ptr<Clock> clock,
                                std::chrono::milliseconds timeout, CancelToken stop)
{
    for (;;) {
        // Awaited on its own: GCC 12 miscompiles a co_await inside a condition.
        const bool slept = co_await clock->sleep(timeout, stop);
        // The test of done comes first because the reply may already be deleted by the time the
        // sleep ends.
        if (!slept || transfer->done) co_return;
        if (!transfer->sawData) {
            transfer->timedOut = true;
            transfer->reply->abort();
            co_return;
        }
        transfer->sawData = false;
    }
}

} // namespace

HttpModelHub::HttpModelHub(std::shared_ptr<Clock> clock, Options options)
    : m_clock(std::move(clock)), m_options(std::move(options)),
      m_executor(std::make_unique<SerialExecutor>(QStringLiteral("model-hub")))
{}

HttpModelHub::~HttpModelHub() = default;

// Accepts "a/b.json" but refuses "a//b", "a/", "/a" and "a/../b", as split() turns doubled or
// trailing slashes into empty components. A null character is refused because it would cut the
// name short in the system calls.
bool HttpModelHub::isPlainRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(0))) return false;
    for (const QString &component : path.split(u'/'))
        if (component.isEmpty() || component == u"." || component == u"..") return false;
    return true;
}

QUrl HttpModelHub::fileUrl(const HubRepository &repository, const QString &file) const
{
    // setPath replaces whatever path the base address has. The three-argument arg() fills all
    // places in one pass, so a "%2" inside an identifier is not expanded again.
    QUrl url = m_options.base;
    url.setPath(QStringLiteral("/%1/resolve/%2/%3").arg(repository.identifier, repository.revision, file));
    return url;
}

QCoro::Task<void> HttpModelHub::fetchFile(QNetworkAccessManager &network, QUrl url, int directory, Expected expected,
                                          std::function<void(qint64)> advanced, CancelToken token)
{
    // A listing (directory < 0) is read into memory, bounded; a file goes to a temporary name.
    const bool toMemory = directory < 0;
    constexpr qint64 listingLimit = 4 * 1024 * 1024;
    QByteArray memory;

    Descriptor temporary;
    QByteArray temporaryName;
    if (!toMemory) {
        const QByteArray finalName = QFile::encodeName(expected.name);
        // The random part keeps two downloads of the same file apart, and O_EXCL makes the open
        // fail rather than reuse a file that is already there. "model.bin" becomes
        // ".model.bin.<hex>.part", in the same directory so that the later rename stays within one
        // file system.
        temporaryName =
            "." + finalName + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        temporary = Descriptor(
            ::openat(directory, temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (temporary.fd < 0) failFromErrno(errno, "temporary file");
    }
    auto discardTemporary = [&] {
        if (!toMemory) {
            temporary.reset();
            ::unlinkat(directory, temporaryName.constData(), 0);
        }
    };

    QCryptographicHash hash(expected.kind == Expected::Kind::sha256 ? QCryptographicHash::Sha256
                                                                    : QCryptographicHash::Sha1);
    // Git hashes a blob as "blob <size>", a null byte and then the content. A 12-byte file thus
    // starts with "blob 12" and the null byte, which is why the size must be known before the
    // first chunk.
    if (!toMemory && expected.kind == Expected::Kind::gitBlobSha1)
        hash.addData("blob " + QByteArray::number(expected.size) + '\0');
    qint64 received = 0;
    int writeError = 0;
    bool tooLarge = false;

    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(10);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    auto transfer = std::make_shared<Transfer>();
    transfer->reply = network.get(request);
    // Deletes the reply when the coroutine ends. OneShot resumes through the event loop, so this
    // does not happen inside the reply's own finished signal.
    std::unique_ptr<QNetworkReply> owner(transfer->reply);

    // The references point into the coroutine frame, which outlives the reply and with it this
    // connection.
    QObject::connect(transfer->reply, &QNetworkReply::readyRead, transfer->reply, [&, transfer] {
        const QByteArray chunk = transfer->reply->readAll();
        if (chunk.isEmpty()) return;
        transfer->sawData = true;
        received += chunk.size();
        if (toMemory) {
            memory += chunk;
            if (memory.size() > listingLimit) {
                tooLarge = true;
                transfer->reply->abort();
            }
            return;
        }
        // Tested before writing, so the disk never receives more than the expected size: with 100
        // bytes expected and 90 received, a chunk of 20 is dropped whole and the transfer aborted.
        if (received > expected.size) {
            tooLarge = true;
            transfer->reply->abort();
            return;
        }
        hash.addData(chunk);
        const char *data = chunk.constData();
        qsizetype left = chunk.size();
        // write() may take only part of the chunk, so the loop carries on from where it stopped;
        // an interrupted call is repeated, and any other error ends the loop.
        while (left > 0 && writeError == 0) {
            const ssize_t written = ::write(temporary.fd, data, size_t(left));
            if (written < 0) {
                if (errno != EINTR) writeError = errno;
                continue;
            }
            data += written;
            left -= written;
        }
        if (writeError != 0) {
            transfer->reply->abort();
            return;
        }
        if (advanced) advanced(chunk.size());
    });
    // Headers count as activity too, so a server that answers but is slow to send the body gets a
    // fresh period.
    QObject::connect(transfer->reply, &QNetworkReply::metaDataChanged, transfer->reply,
                     [transfer] { transfer->sawData = true; });
    QObject::connect(transfer->reply, &QNetworkReply::finished, transfer->reply, [transfer] {
        transfer->done = true;
        transfer->finished->signal();
    });

    // A cancellation may come from any thread, but the reply may be touched only on its own. The
    // abort is therefore posted there, and the QPointer covers a reply deleted before the posted
    // call runs.
    QObject *home = threadContext();
    auto registration = token.onCancel([transfer, home, reply = QPointer<QNetworkReply>(transfer->reply)] {
        postTo(home, [transfer, reply] {
            if (reply && !transfer->done) {
                transfer->cancelled = true;
                reply->abort();
            }
        });
    });
    CancelToken stopWatching;
    // The task is not awaited: the watchdog runs beside the transfer until stopWatching is
    // cancelled or it sees done.
    watchForStall(transfer, m_clock, m_options.stallTimeout, stopWatching);

    // abort() also makes the reply emit finished, so every early stop above arrives here as well.
    co_await *transfer->finished;
    stopWatching.cancel();

    const auto networkError = transfer->reply->error();
    const int status = transfer->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!toMemory) {
        // Whatever arrived last is still buffered when finished comes.
        if (transfer->reply->bytesAvailable() > 0) Q_EMIT transfer->reply->readyRead();
    }
    // The order of these checks matters. An abort leaves an error on the reply too, so our own
    // reasons for aborting are tested before networkError; otherwise a full disk or a stall would
    // be reported as a general failure. Testing the token as well catches a cancellation that came
    // after the transfer was done.
    if (transfer->cancelled || token.isCancelled()) {
        discardTemporary();
        throw OperationCancelled();
    }
    if (writeError != 0) {
        discardTemporary();
        failFromErrno(writeError, "write " + expected.name.toStdString());
    }
    if (transfer->timedOut) {
        discardTemporary();
        throw HubError(HubError::Kind::network, "the download stalled");
    }
    if (tooLarge) {
        discardTemporary();
        fail("more data than announced for " + url.path().toStdString());
    }
    if (networkError != QNetworkReply::NoError) {
        discardTemporary();
        throw HubError(isNetworkError(networkError) ? HubError::Kind::network : HubError::Kind::other,
                       transfer->reply->errorString().toStdString());
    }
    if (status != 200) {
        discardTemporary();
        fail("HTTP status " + std::to_string(status));
    }
    const QVariant announced = transfer->reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > received) {
        // The server closed before the announced end of the body: the connection was lost.
        discardTemporary();
        throw HubError(HubError::Kind::network, "the connection was lost during the download");
    }
    if (toMemory) {
        m_lastListing = memory;
        co_return;
    }
    // The expected hash must be in lower case, because toHex() gives lower case and the comparison
    // is exact.
    if (received != expected.size || hash.result().toHex() != expected.hashHex) {
        discardTemporary();
        fail("size or hash does not match for " + expected.name.toStdString());
    }
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(temporary.fd) != 0) {
        // Saved first, because closing and unlinking may change errno.
        const int error = errno;
        discardTemporary();
        failFromErrno(error, "flush " + expected.name.toStdString());
    }
    temporary.reset();
    const QByteArray finalName = QFile::encodeName(expected.name);
    // Replaces an existing file of that name in one step, so a reader sees either the old content
    // or the complete new one.
    if (::renameat(directory, temporaryName.constData(), directory, finalName.constData()) != 0) {
        const int error = errno;
        ::unlinkat(directory, temporaryName.constData(), 0);
        failFromErrno(error, "rename " + expected.name.toStdString());
    }
}

QCoro::Task<QString> HttpModelHub::download(QString base, HubRepository repository, std::vector<PinnedFile> pins,
                                            Progress progress, CancelToken token)
{
    // The lambda owns copies of the arguments, and downloadHere() takes them by value into its own
    // frame, so nothing refers back to the caller. The hub itself must outlive the task. Progress
    // is reported from the executor's thread, not the caller's.
    auto running = m_executor->run([this, base = std::move(base), repository = std::move(repository),
                                    pins = std::move(pins), progress = std::move(progress),
                                    token] { return downloadHere(base, repository, pins, progress, token); });
    co_return co_await std::move(running);
}

QCoro::Task<QString> HttpModelHub::downloadHere(QString base, HubRepository repository, std::vector<PinnedFile> pins,
                                                Progress progress, CancelToken token)
{
    // Made on the worker, where its replies live and deliver their data.
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QUrl &hub = m_options.base;
    // Only a literal loopback address passes; the name localhost does not parse as an address, so
    // plain HTTP to it is refused.
    const bool loopback = QHostAddress(hub.host()).isLoopback();
    if (!(hub.scheme() == u"https" || (hub.scheme() == u"http" && loopback)))
        fail("the model hub must be reached over HTTPS");
    // Names are checked before any request or disk access, since they become parts of both
    // addresses and paths. The identifier must have exactly two parts, as in "owner/name".
    const QStringList owner = repository.identifier.split(u'/');
    if (owner.size() != 2 || !isPlainRelativePath(repository.identifier)) fail("malformed repository identifier");
    if (!isRevisionWellFormed(repository.revision)) fail("malformed revision");
    for (const QString &file : repository.files)
        if (!isPlainRelativePath(file)) fail("malformed file name");

    // The hub's word on each requested file: its size and hash at this revision.
    QUrl listingUrl = hub;
    listingUrl.setPath(QStringLiteral("/api/models/%1/tree/%2").arg(repository.identifier, repository.revision));
    listingUrl.setQuery(QStringLiteral("recursive=true"));
    co_await fetchFile(network, listingUrl, -1, Expected{}, {}, token);
    // fetchFile() hands the listing over through this member; taking it right away leaves the
    // member empty for the next download.
    const QByteArray listing = std::exchange(m_lastListing, {});

    std::map<QString, Expected> expected;
    // Wrong types and absent keys surface as exceptions of the JSON library and are converted
    // below. A HubError thrown by fail() inside the block is not one of them and passes through
    // unchanged.
    try {
        const auto entries = nlohmann::json::parse(listing.constData(), listing.constData() + listing.size());
        if (!entries.is_array()) fail("listing is not a list");
        for (const auto &entry : entries) {
            if (!entry.is_object() || entry.value("type", "") != "file" || !entry.contains("path")) continue;
            const QString path = QString::fromStdString(entry.at("path").get<std::string>());
            // Only exact requested names, themselves plain relative paths, are ever used.
            if (!repository.files.contains(path) || !isPlainRelativePath(path)) continue;
            if (expected.count(path)) fail("listing names a file twice");
            Expected file;
            file.name = path;
            // For a file in large file storage the entry's own oid does not describe the content;
            // the nested object holds the SHA-256 and size of the real data. Other files carry
            // their Git blob hash directly.
            const bool lfs = entry.contains("lfs") && entry.at("lfs").is_object();
            const auto &described = lfs ? entry.at("lfs") : entry;
            file.size = listedSize(described.at("size"));
            // Hexadecimal in either case; the comparison after the download is in lower case.
            file.hashHex = QByteArray::fromStdString(described.at("oid").get<std::string>()).toLower();
            file.kind = lfs ? Expected::Kind::sha256 : Expected::Kind::gitBlobSha1;
            expected.emplace(path, file);
        }
    } catch (const nlohmann::json::exception &error) {
        fail(std::string("malformed listing: ") + error.what());
    }
    // A pin replaces the hub's size and hash, and also supplies them when the listing lacks the
    // file. Pins for other repositories or for files not requested are ignored.
    for (const PinnedFile &pin : pins) {
        if (pin.repository != repository.identifier || !repository.files.contains(pin.file)) continue;
        expected[pin.file] = Expected{pin.file, pin.size, pin.sha256Hex.toLower(), Expected::Kind::sha256};
    }
    qint64 total = 0;
    for (const QString &file : repository.files) {
        auto found = expected.find(file);
        if (found == expected.end()) fail("the hub does not list " + file.toStdString());
        const Expected &e = found->second;
        // Hexadecimal digits: 32 bytes of SHA-256 give 64, 20 bytes of SHA-1 give 40.
        const qsizetype hashLength = e.kind == Expected::Kind::sha256 ? 64 : 40;
        if (e.size < 0 || e.hashHex.size() != hashLength || !isHexadecimal(e.hashHex))
            fail("the hub gives no usable size and hash for " + file.toStdString());
        // Compares by subtraction, because adding first could itself overflow.
        if (e.size > std::numeric_limits<qint64>::max() - total) fail("the listed sizes add up past any disk");
        total += e.size;
    }

    // The base directory must already exist; only the levels below it are created.
    Descriptor baseDirectory(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseDirectory.fd < 0) failFromErrno(errno, "models directory");
    const Descriptor repositoryDirectory =
        openDirectoryChain(baseDirectory.fd, QStringList{QStringLiteral("models")} + owner);

    qint64 done = 0;
    // Adds up bytes over all files: with files of 100 and 300 bytes, the end of the first reports
    // 0.25. If all files are empty, only the closing 1.0 is reported.
    auto advanced = [&](qint64 bytes) {
        done += bytes;
        if (progress && total > 0) progress(std::min(1.0, double(done) / double(total)));
    };
    // Every requested file is fetched again, even if it is already on disk. When one fails, those
    // finished before it stay in place.
    for (const QString &file : repository.files) {
        // A copy, because its name is cut down to the last component: "a/b/model.bin" opens the
        // directories a and b and leaves "model.bin" for fetchFile().
        Expected e = expected.at(file);
        QStringList parts = file.split(u'/');
        const QString leaf = parts.takeLast();
        const Descriptor directory = openDirectoryChain(repositoryDirectory.fd, parts);
        e.name = leaf;
        const QUrl url = fileUrl(repository, file);
        co_await fetchFile(network, url, directory.fd, e, advanced, token);
    }
    if (progress) progress(1.0);
    co_return WhisperModelLayout::repositoryDirectory(base, repository.identifier);
}

} // namespace klarinto::speech
