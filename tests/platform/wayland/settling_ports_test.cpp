// The program's own Wayland connection is made on its own thread: the main thread goes on at
// once, and the ports of the session choose between the Wayland backend and the other one when
// its readiness settles. Before that, reads wait within their deadlines, writes and keys are
// refused, and nothing is lost; a compositor that never answers costs nothing but the deadline.

#include "../../delivery/fake_ports.h"
#include "foundation/clock.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/settling_ports.h"
#include "platform/wayland/virtual_keyboard_synthesizer.h"
#include "platform/wayland/wayland_connection.h"
#include "support/task_wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace klarinto;
using namespace klarinto::testing;
using namespace std::chrono_literals;
using State = Readiness::State;

const QList<ClipboardRepresentation> userText = {{QStringLiteral("text/plain"), QByteArray("boodschappenlijst")}};

// The deadline runs on the real clock and lies far beyond any test, so the readiness changes only
// when a test settles it.
std::shared_ptr<Readiness> pendingForAnHour()
{
    return std::make_shared<Readiness>(std::chrono::steady_clock::now() + 1h);
}

// A SettlingClipboard between a fake Wayland clipboard and a counted fallback. A test settles the
// readiness itself and moves the virtual clock, so no real time passes.
struct Settling {
    VirtualClock clock;
    std::shared_ptr<Readiness> readiness = pendingForAnHour();
    // Not owned: the clipboard below owns the fake, and this pointer is valid as long as that
    // clipboard lives.
    FakeClipboard *wayland = nullptr;
    int fallbacksMade = 0;
    std::unique_ptr<SettlingClipboard> clipboard;

    Settling()
    {
        auto port = std::make_unique<FakeClipboard>();
        port->contents = userText;
        // A count above zero, so the tests can tell the fake's own count from the 0 given before
        // the choice.
        port->count = 4;
        // Taken before the fake is moved into the clipboard, since port is null afterwards.
        wayland = port.get();
        clipboard = std::make_unique<SettlingClipboard>(
            std::move(port), readiness,
            [this]() -> std::unique_ptr<ClipboardPort> {
                // The lambda holds this, so a Settling has to stay where it was made.
                ++fallbacksMade;
                return std::make_unique<FakeClipboard>();
            },
            clock);
    }
};

TEST(SettlingClipboard, BeforeTheChoiceReadsWaitWithinTheirDeadlineAndWritesAreRefused)
{
    Settling s;
    EXPECT_EQ(s.clipboard->changeCount(), 0u);
    EXPECT_FALSE(s.clipboard->write(userText));
    EXPECT_FALSE(s.clipboard->writeTransientText(QStringLiteral("gedicteerd")));
    EXPECT_FALSE(s.clipboard->restorePrimaryText(QStringLiteral("x")));
    EXPECT_FALSE(s.clipboard->reachesOtherPrograms());
    // Unlike a write, this request is not dropped before the choice: it is passed on later, which
    // the preparation count below shows.
    s.clipboard->prepareToWrite();
    EXPECT_FALSE(s.clipboard->isPrepared());

    // A read whose deadline passes first answers as an owner that did not hand over in time.
    test::TaskOutcome<std::optional<QList<ClipboardRepresentation>>> late;
    test::TaskOutcome<SelectionTextRead> latePrimary;
    auto lateRun = test::record(s.clipboard->snapshot(100ms), &late);
    auto latePrimaryRun = test::record(s.clipboard->primaryText(100ms), &latePrimary);
    // Moves virtual time exactly onto both deadlines.
    s.clock.advance(100ms);
    ASSERT_TRUE(late.done() && latePrimary.done());
    EXPECT_EQ(late.get(), std::nullopt);
    EXPECT_EQ(latePrimary.get(), SelectionTextRead{});

    // One that is still waiting when the backend is ready reads from it.
    test::TaskOutcome<std::optional<QList<ClipboardRepresentation>>> read;
    // Waits up to 500 ms. Only 50 ms pass before the readiness settles, so the answer comes from
    // the backend and not from the deadline.
    auto readRun = test::record(s.clipboard->snapshot(500ms), &read);
    s.clock.advance(50ms);
    EXPECT_FALSE(read.done());
    s.readiness->settle(true);
    // Gives the waiting read its turn before its outcome is looked at.
    VirtualClock::settle();
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.get(), userText);
    EXPECT_EQ(read.resumedOn, QThread::currentThread());

    // The preparation asked for before the choice is asked of the chosen backend; the count rises
    // past what was read before the choice.
    EXPECT_TRUE(s.clipboard->isPrepared());
    EXPECT_EQ(s.wayland->preparations, 1);
    // The fake counts 4, and the clipboard answered 0 before the choice; 5 is one more than the
    // fake's own count, so a caller holding the old number sees a change.
    EXPECT_EQ(s.clipboard->changeCount(), 5u);
    EXPECT_TRUE(s.clipboard->write(userText));
    // With a working Wayland backend the fallback is not even constructed.
    EXPECT_EQ(s.fallbacksMade, 0);
}

TEST(SettlingClipboard, AFailedBackendHandsOverToTheFallbackMadeOnceAndKeptThereafter)
{
    Settling s;
    s.readiness->settle(false);
    ASSERT_TRUE(s.clipboard->write(userText));
    EXPECT_EQ(s.fallbacksMade, 1);
    // The text just written comes back, so the read went to the same fallback object; a second one
    // would hold nothing.
    EXPECT_EQ(test::waitOn(s.clipboard->snapshot(1s)), userText);
    EXPECT_EQ(s.wayland->writes, 0);
    EXPECT_EQ(s.fallbacksMade, 1);
}

// A keyboard that needs the user's consent and grants it on request. Reading consent() has no
// effect, while requestConsent() is counted, so a test can tell the two apart.
struct ConsentKeyboard : FakeKeyboard {
    SyntheticKeysConsent state = SyntheticKeysConsent::notAsked;
    int requests = 0;
    std::function<void()> observer;
    SyntheticKeysConsent consent() override { return state; }
    QCoro::Task<SyntheticKeysConsent> requestConsent() override
    {
        ++requests;
        // Set before the observer is called, so an observer that asks for the consent already sees
        // it granted.
        state = SyntheticKeysConsent::granted;
        // Calling an empty std::function throws, so the observer is called only once one has been
        // set.
        if (observer) observer();
        co_return state;
    }
    void observeConsent(std::function<void()> changed) override { observer = std::move(changed); }
};

TEST(SettlingKeyboard, KeysWaitForTheChoiceAndTheConsentRequestAsksTheChosenKeyboard)
{
    VirtualClock clock;
    auto readiness = pendingForAnHour();
    ConsentKeyboard *fallback = nullptr;
    SettlingKeyboardSynthesizer keyboard(
        std::make_unique<FakeKeyboard>(), readiness,
        [&fallback]() -> std::unique_ptr<KeyboardSynthesizer> {
            auto made = std::make_unique<ConsentKeyboard>();
            fallback = made.get();
            return made;
        },
        clock);
    int consentChanges = 0;
    keyboard.observeConsent([&consentChanges] { ++consentChanges; });
    EXPECT_FALSE(keyboard.isAvailable());
    EXPECT_FALSE(keyboard.press(SyntheticShortcut::paste));
    EXPECT_EQ(keyboard.consent(), SyntheticKeysConsent::notAsked) << "the other keyboard's answer meanwhile";
    // Asking for the consent has already made the fallback, before any choice. The assertion comes
    // first because the pointer is used next.
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->requests, 0) << "asking what the consent is must open no dialog";

    test::TaskOutcome<SyntheticKeysConsent> asked;
    auto askRun = test::record(keyboard.requestConsent(), &asked);
    VirtualClock::settle();
    // The request was made before the choice, so it has to wait and must not go to either keyboard
    // yet.
    EXPECT_FALSE(asked.done());
    readiness->settle(false);
    VirtualClock::settle();
    ASSERT_TRUE(asked.done());
    EXPECT_EQ(asked.get(), SyntheticKeysConsent::granted);
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->requests, 1);
    // Whoever shows the consent hears of the choice and of the chosen keyboard's answer.
    EXPECT_EQ(consentChanges, 2);
    EXPECT_TRUE(keyboard.press(SyntheticShortcut::paste));
    // Exactly one shortcut: the press refused before the choice is not kept and sent later, when
    // another window might have the focus.
    EXPECT_EQ(fallback->posted, std::vector{SyntheticShortcut::paste});
}

// A Wayland socket that takes connections and never says a word.
class SilentCompositor
{
public:
    SilentCompositor()
    {
        m_path = m_dir.filePath(QStringLiteral("wayland-silent")).toUtf8();
        m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field holds, so the last byte stays zero from the initialization
        // and the path remains terminated.
        std::strncpy(address.sun_path, m_path.constData(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listener, 8), 0);
        // Started last, because the thread uses the listening socket at once. It keeps the
        // accepted connections open, so a client meets silence and not a hang-up.
        m_acceptor = std::thread([this] {
            for (int peer; (peer = accept(m_listener, nullptr, nullptr)) >= 0;) m_peers.push_back(peer);
        });
    }
    // The order matters: shutdown makes the blocked accept return with an error, which ends the
    // loop, and only after join is the socket closed and the list of peers read.
    ~SilentCompositor()
    {
        shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        close(m_listener);
        for (int peer : m_peers) close(peer);
    }
    QByteArray path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    int m_listener = -1;
    // Filled by the acceptor thread without a lock, so it may be read only after that thread has
    // been joined.
    std::vector<int> m_peers;
    std::thread m_acceptor;
};

// Sets WAYLAND_DISPLAY for one test.
struct WaylandDisplay {
    explicit WaylandDisplay(const QByteArray &display)
        : m_saved(qgetenv("WAYLAND_DISPLAY")), m_savedSocket(qgetenv("WAYLAND_SOCKET"))
    {
        qputenv("WAYLAND_DISPLAY", display);
        // libwayland prefers an inherited WAYLAND_SOCKET to the display name, so it has to go for
        // the test's path to be used.
        qunsetenv("WAYLAND_SOCKET");
    }
    ~WaylandDisplay()
    {
        qputenv("WAYLAND_DISPLAY", m_saved);
        if (!m_savedSocket.isEmpty()) qputenv("WAYLAND_SOCKET", m_savedSocket);
    }
    QByteArray m_saved, m_savedSocket;
};

TEST(WaylandConnection, ACompositorThatNeverAnswersOrIsNotThereLeavesTheSessionOnItsOtherBackends)
{
    SilentCompositor silent;
    QTemporaryDir empty;
    const struct {
        const char *name;
        QByteArray display;
    } cases[] = {
        {"a socket that accepts and stays silent", silent.path()},
        {"no socket at all", empty.filePath(QStringLiteral("wayland-none")).toUtf8()},
    };
    // A real clock, because the connection's own deadline of 300 ms runs in real time on another
    // thread.
    SystemClock clock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before the connection is opened below, and is undone at the end of
        // each round.
        WaylandDisplay display(c.display);
        // Asked for on its own thread: the caller goes on at once, before any answer.
        const auto connection = WaylandConnection::open(300ms);
        ASSERT_TRUE(connection);
        auto dataControl = DataControlClipboard::create(connection);
        auto virtualKeyboard = VirtualKeyboardSynthesizer::create(connection);
        ASSERT_TRUE(dataControl && virtualKeyboard);
        // Both readiness objects are fetched now, because the backends are moved into the settling
        // ports further down.
        auto clipboardReadiness = dataControl->readiness();
        auto keyboardReadiness = virtualKeyboard->readiness();
        EXPECT_FALSE(virtualKeyboard->isAvailable());
        EXPECT_FALSE(dataControl->write(userText)) << "a backend that is not set up must refuse";

        // Holds known text, so a read that returns it proves which backend answered. The lambda
        // below moves it out and can therefore deliver it only once.
        auto fallbackClipboard = std::make_unique<FakeClipboard>();
        fallbackClipboard->contents = userText;
        SettlingClipboard clipboard(
            std::move(dataControl), clipboardReadiness,
            [&fallbackClipboard]() -> std::unique_ptr<ClipboardPort> { return std::move(fallbackClipboard); }, clock);
        SettlingKeyboardSynthesizer keyboard(
            std::move(virtualKeyboard), keyboardReadiness,
            []() -> std::unique_ptr<KeyboardSynthesizer> { return std::make_unique<FakeKeyboard>(); }, clock);

        // A read with room enough waits for the connection's deadline and reads the other backend.
        EXPECT_EQ(test::waitOn(clipboard.snapshot(5s)), userText);
        EXPECT_EQ(connection->readiness().state(), State::failed);
        EXPECT_EQ(clipboardReadiness->state(), State::failed);
        EXPECT_EQ(test::waitOn(keyboard.requestConsent()), SyntheticKeysConsent::notNeeded);
        // The Wayland keyboard said false to this above; the true comes from the fallback.
        EXPECT_TRUE(keyboard.isAvailable());
        // No global was ever announced, and version 0 stands for that.
        EXPECT_EQ(connection->globalVersion("wl_seat"), 0u);
    }
}

} // namespace
