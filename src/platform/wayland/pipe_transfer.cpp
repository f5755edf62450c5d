/*
 * Moves clipboard data through pipes on an event thread, many pipes in for a read and one pipe out
 * for a write. Each transfer keeps its state in a shared struct held by both the fd watches and
 * the timer, so whichever of end of data, error, size limit or timeout comes first ends it and the
 * others find nothing left to do. That state has no lock, so both functions must be called on the
 * event thread itself.
 */
#include "platform/wayland/pipe_transfer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace klarinto {

namespace {

// Both loops below read or write until EAGAIN; on a blocking descriptor that last call would hold
// up the whole event thread.
void makeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// State of one readFormats() call. `formats` and `data` match by index, and `open` counts the
// pipes that have not reached their end.
struct Reading {
    EventThread *thread = nullptr;
    QList<PipeFormat> formats;
    QList<QByteArray> data;
    int open = 0;
    qsizetype total = 0;
    qsizetype maxBytes = 0;
    std::uint64_t timer = 0;
    bool finished = false;
    std::function<void(std::optional<QList<ReadFormat>>)> done;

    void closeAll()
    {
        for (PipeFormat &f : formats)
            if (f.fd >= 0) {
                thread->unwatch(f.fd);
                close(f.fd);
                f.fd = -1;
            }
    }
    // The first call wins, as a timeout, a failed read and the last pipe's end can each lead here.
    // Timer and descriptors go before the callback runs.
    void finish(bool complete)
    {
        if (finished) return;
        finished = true;
        thread->cancel(timer);
        closeAll();
        std::optional<QList<ReadFormat>> result;
        if (complete) {
            result.emplace();
            for (qsizetype i = 0; i < formats.size(); ++i) result->append({formats[i].type, data[i]});
        }
        // Moved out so that what the callback captured is released when this returns, even if a
        // watch or timer still holds the state.
        auto callback = std::move(done);
        callback(std::move(result));
    }
};

} // namespace

void readFormats(EventThread &thread, QList<PipeFormat> formats, EventThread::Clock::time_point deadline,
                 qsizetype maxBytes, std::function<void(std::optional<QList<ReadFormat>>)> done)
{
    auto reading = std::make_shared<Reading>();
    reading->thread = &thread;
    reading->formats = std::move(formats);
    reading->data.resize(reading->formats.size());
    reading->maxBytes = maxBytes;
    reading->done = std::move(done);
    // One missing descriptor fails the whole read, and the valid ones are still closed: of 5, -1
    // and 6, closeAll() closes 5 and 6.
    for (const PipeFormat &f : reading->formats)
        if (f.fd < 0) {
            reading->finish(false);
            return;
        }
    reading->open = int(reading->formats.size());
    if (reading->open == 0) {
        reading->finish(true);
        return;
    }
    reading->timer = thread.at(deadline, [reading] { reading->finish(false); });
    for (qsizetype i = 0; i < reading->formats.size(); ++i) {
        const int fd = reading->formats[i].fd;
        makeNonBlocking(fd);
        thread.watch(fd, POLLIN, [reading, i](short) {
            if (reading->finished) return false;
            char buffer[65536];
            for (;;) {
                const ssize_t n = read(reading->formats[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    reading->total += n;
                    // The limit covers all pipes together: with maxBytes 100000, 60000 and 40000
                    // bytes from two pipes pass, and one byte more ends the read.
                    if (reading->total > reading->maxBytes) {
                        reading->finish(false);
                        return false;
                    }
                    reading->data[i].append(buffer, n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && errno == EAGAIN) return true;
                if (n < 0) {
                    reading->finish(false);
                    return false;
                }
                // The end of this format: the owner closed its end.
                close(reading->formats[i].fd);
                // Keeps closeAll() from closing the number again, which may belong to another file
                // by then.
                reading->formats[i].fd = -1;
                if (--reading->open == 0) reading->finish(true);
                return false;
            }
        });
    }
}

void writeAndClose(EventThread &thread, int fd, QByteArray data, std::chrono::milliseconds patience)
{
    makeNonBlocking(fd);
    struct Writing {
        int fd;
        QByteArray data;
        qsizetype written = 0;
        std::uint64_t timer = 0;
    };
    auto writing = std::make_shared<Writing>(Writing{fd, std::move(data)});
    EventThread *on = &thread;
    auto end = [on, writing] {
        if (writing->fd < 0) return;
        on->cancel(writing->timer);
        on->unwatch(writing->fd);
        close(writing->fd);
        writing->fd = -1;
    };
    auto pump = [writing, end](short revents) {
        if (writing->fd < 0) return false;
        while (writing->written < writing->data.size()) {
            const ssize_t n = write(writing->fd, writing->data.constData() + writing->written,
                                    size_t(writing->data.size() - writing->written));
            if (n > 0) {
                writing->written += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // A full pipe waits for POLLOUT. But poll() reports POLLERR and POLLHUP unasked, so
            // waiting on after them would wake the thread over and over.
            if (n < 0 && errno == EAGAIN && !(revents & (POLLERR | POLLHUP))) return true;
            break; // the reader went away (EPIPE) or the pipe failed
        }
        end();
        return false;
    };
    // Set before the first write, since that write may already finish the data and end() then has
    // to cancel the timer. Data that fits into the pipe's buffer at once needs no watch.
    writing->timer = thread.at(EventThread::Clock::now() + patience, end);
    if (pump(0)) thread.watch(fd, POLLOUT, pump);
}

} // namespace klarinto
