// Clipboard data between Wayland clients goes through pipes; a peer that is slow, stuck or
// sends without end must cost a deadline or a refusal, and never the thread that serves the
// connection.

#include "platform/wayland/pipe_transfer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <unistd.h>

namespace {

using namespace klarinto;
using namespace std::chrono_literals;

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        read = ends[0];
        write = ends[1];
    }
    void send(const QByteArray &data) { ASSERT_EQ(::write(write, data.constData(), size_t(data.size())), data.size()); }
    void closeWrite()
    {
        close(write);
        write = -1;
    }
    ~Pipe()
    {
        if (write >= 0) close(write);
    }
};

std::optional<QList<ReadFormat>> readOn(EventThread &thread, QList<PipeFormat> formats,
                                        EventThread::Clock::time_point deadline, qsizetype maxBytes = 1 << 20)
{
    auto promise = std::make_shared<std::promise<std::optional<QList<ReadFormat>>>>();
    auto answer = promise->get_future();
    thread.post([&thread, formats, deadline, maxBytes, promise] {
        readFormats(thread, formats, deadline, maxBytes, [promise](auto result) { promise->set_value(result); });
    });
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
}

TEST(PipeTransfer, EveryFormatArrivesInTheOwnersOrderWhateverOrderItsPipesFinishIn)
{
    EventThread thread;
    Pipe text, html, empty;
    // The owner finishes the later formats first, and sends in pieces.
    html.send("<b>vet</b>");
    html.closeWrite();
    empty.closeWrite();
    text.send("Dag ");
    text.send("één");
    text.closeWrite();
    const auto formats = readOn(thread,
                                {{QStringLiteral("text/plain"), text.read},
                                 {QStringLiteral("text/html"), html.read},
                                 {QStringLiteral("application/x-leeg"), empty.read}},
                                EventThread::Clock::now() + 10s);
    ASSERT_TRUE(formats);
    ASSERT_EQ(formats->size(), 3);
    EXPECT_EQ((*formats)[0].type, QStringLiteral("text/plain"));
    EXPECT_EQ((*formats)[0].data, QByteArray("Dag één"));
    EXPECT_EQ((*formats)[1].data, QByteArray("<b>vet</b>"));
    EXPECT_TRUE((*formats)[2].data.isEmpty());
}

TEST(PipeTransfer, AFormatThatNeverEndsOrRunsPastTheLimitGivesNoSnapshotAndFreesTheThread)
{
    EventThread thread;
    {
        // The owner hands over one format and never finishes the other: the deadline decides.
        Pipe done, stuck;
        done.send("klaar");
        done.closeWrite();
        stuck.send("half");
        EXPECT_FALSE(readOn(thread,
                            {{QStringLiteral("text/plain"), done.read}, {QStringLiteral("text/html"), stuck.read}},
                            EventThread::Clock::now()));
    }
    {
        Pipe flood;
        flood.send(QByteArray(4096, 'x'));
        flood.closeWrite();
        EXPECT_FALSE(
            readOn(thread, {{QStringLiteral("image/png"), flood.read}}, EventThread::Clock::now() + 10s, 1000));
    }
    // The thread still serves: a clipboard with nothing to read is read at once.
    const auto nothing = readOn(thread, {}, EventThread::Clock::now() + 10s);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->isEmpty());
}

TEST(PipeTransfer, DataGoesOutWholeAndAReaderThatLeavesEarlyCostsNothing)
{
    EventThread thread;
    const QByteArray big(1 << 20, 'a'); // larger than a pipe holds: written as the reader reads
    Pipe out;
    thread.post([&thread, fd = out.write, big] { writeAndClose(thread, fd, big, 10s); });
    out.write = -1;
    QByteArray received;
    char buffer[65536];
    for (ssize_t n; (n = read(out.read, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    close(out.read);
    EXPECT_EQ(received, big);

    Pipe gone;
    close(gone.read);
    thread.post([&thread, fd = gone.write, big] { writeAndClose(thread, fd, big, 10s); });
    gone.write = -1;
    // The process is still here (no SIGPIPE) and the thread still answers.
    std::promise<bool> alive;
    thread.post([&alive] { alive.set_value(true); });
    EXPECT_EQ(alive.get_future().wait_for(10s), std::future_status::ready);
}

} // namespace
