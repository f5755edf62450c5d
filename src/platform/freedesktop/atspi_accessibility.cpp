#include "platform/freedesktop/atspi_accessibility.h"

#include "platform/freedesktop/atspi_cache.h"

#include <atspi/atspi.h>

#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace klarinto {

namespace {

template <typename T>
struct GObjectPtr {
    T *p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T *adopt) : p(adopt) {}
    GObjectPtr(const GObjectPtr &) = delete;
    GObjectPtr &operator=(const GObjectPtr &) = delete;
    ~GObjectPtr()
    {
        if (p) g_object_unref(p);
    }
    T *get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct ErrorSink {
    GError *error = nullptr;
    ~ErrorSink() { g_clear_error(&error); }
    GError **operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

QString fromUtf8(gchar *owned)
{
    QString s = QString::fromUtf8(owned ? owned : "");
    g_free(owned);
    return s;
}

bool hasState(AtspiAccessible *a, AtspiStateType state)
{
    GObjectPtr<AtspiStateSet> set(atspi_accessible_get_state_set(a));
    return set && atspi_state_set_contains(set.get(), state);
}

// Lower bounds for searching a tree whose focus we did not see arrive.
constexpr int focusSearchLimit = 4000;
constexpr int focusSearchChildLimit = 400;
constexpr int menuSearchLimit = 800;
// However slowly an application answers, a search of its tree gives up after this.
constexpr std::chrono::milliseconds treeSearchBudget{1500};
// How long the worker waits for the main thread to stop between two dispatches, and how long
// the main thread stays stopped at most.
constexpr std::chrono::milliseconds mainPauseWait{200};
constexpr std::chrono::milliseconds mainPauseLimit{1000};
// Asked for the program in front many times a second (a caller that waits for a window to come
// forward polls), the applications' windows are looked over at most this often; window events
// keep the answer current in between.
constexpr std::chrono::milliseconds frontLookInterval{200};
constexpr const char *frontEvents[] = {"window:activate", "window:deactivate", "object:state-changed:active"};

qint64 steadyMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A stop of the thread that serves the default GLib context, between two of its dispatches.
struct MainPause {
    std::mutex mutex;
    std::condition_variable changed;
    bool parked = false;
    bool done = false;
    bool abandoned = false;

    static gboolean park(gpointer data)
    {
        MainPause &p = **static_cast<std::shared_ptr<MainPause> *>(data);
        std::unique_lock lock(p.mutex);
        if (p.abandoned) return G_SOURCE_REMOVE;
        p.parked = true;
        p.changed.notify_all();
        p.changed.wait_for(lock, mainPauseLimit, [&p] { return p.done; });
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer data) { delete static_cast<std::shared_ptr<MainPause> *>(data); }
};

// libatspi connects once per process, and only the first atspi_init() tells whether it found the
// accessibility bus: later calls report that it already ran (1) either way. Without the bus (2)
// every later call into libatspi ends the process, so no call may follow.
bool accessibilityBusConnected()
{
    static const int first = atspi_init();
    return first == 0 || first == 1;
}

} // namespace

struct AtspiAccessibility::Worker : std::enable_shared_from_this<AtspiAccessibility::Worker> {
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::atomic<bool> running{false};
    std::chrono::milliseconds callTimeout = accessibilityCallTimeout;
    std::thread thread;
    bool connected = false;
    AtspiEventListener *listener = nullptr;
    AtspiAccessible *lastFocused = nullptr;            // worker thread only
    QHash<qint64, AtspiAccessible *> focusedByProcess; // worker thread only
    AtspiAccessible *desktop = nullptr;                // worker thread only
    // The program whose window is active, as the applications' windows say (0: none says so).
    std::atomic<qint64> frontProcess{0};
    AtspiEventListener *frontListener = nullptr; // worker thread only
    qint64 frontHint = 0;                        // worker thread only: the last window activated
    std::atomic<bool> frontLookQueued{false};
    std::atomic<qint64> lastFrontLook{0}; // steady milliseconds
    GSource *connectionKeeper = nullptr;
    dbus_int32_t keptSlot = -1;
    // Callers of run() that own the default GLib context: while one waits, nothing serves it.
    // The gate keeps such a caller from leaving run() while a move counts on its waiting.
    std::mutex ownersGate;
    int defaultOwnersWaiting = 0; // under ownersGate

    void start()
    {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        std::promise<void> ready;
        thread = std::thread([this, &ready] {
            g_main_context_push_thread_default(context);
            connected = accessibilityBusConnected();
            if (connected) {
                atspi_set_main_context(context);
                // The same bound for applications that have only just started: libatspi's
                // default lets calls to them block for much longer.
                atspi_set_timeout(int(callTimeout.count()), int(callTimeout.count()));
                listener = atspi_event_listener_new(&Worker::onEvent, this, nullptr);
                atspi_event_listener_register(listener, "object:state-changed:focused", nullptr);
                dbus_connection_allocate_data_slot(&keptSlot);
                connectionKeeper = g_source_new(&keeperFuncs, sizeof(KeeperSource));
                reinterpret_cast<KeeperSource *>(connectionKeeper)->worker = this;
                g_source_attach(connectionKeeper, context);
            }
            ready.set_value();
            g_main_loop_run(loop);
            if (listener) {
                atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
                g_object_unref(listener);
            }
            if (frontListener) {
                for (const char *event : frontEvents) atspi_event_listener_deregister(frontListener, event, nullptr);
                g_object_unref(frontListener);
            }
            if (connectionKeeper) {
                g_source_destroy(connectionKeeper);
                g_source_unref(connectionKeeper);
            }
            clearFocus();
            if (desktop) g_object_unref(desktop);
            g_main_context_pop_thread_default(context);
        });
        ready.get_future().wait();
        running = true;
    }

    void stop()
    {
        run([this] { g_main_loop_quit(loop); });
        thread.join();
        running = false;
        g_main_loop_unref(loop);
    }

    ~Worker()
    {
        // Elements may outlive the port; the context goes with the last of them.
        if (context) g_main_context_unref(context);
    }

    // libatspi talks to most applications over a connection of their own, which it opens when
    // it first meets the application and hands to the process's default GLib context: the Qt
    // main thread's. Served there, the main thread would take the answers our calls wait for
    // (each such call then waits out its whole time-out and fails) and run libatspi's handlers
    // beside ours. Every connection is moved to this worker's context before the next call
    // and, through the keeper source, before this loop waits again.
    void keep(AtspiAccessible *a)
    {
        AtspiApplication *app = a ? ATSPI_OBJECT(a)->app : nullptr;
        DBusConnection *bus = app ? app->bus : nullptr;
        if (!bus || keptSlot < 0 || dbus_connection_get_data(bus, keptSlot)) return;
        // The move frees what the main thread uses while it serves the connection: done in the
        // middle of such a dispatch, that thread goes on in freed memory. Left for the next try
        // when the main thread cannot be stopped between two dispatches now.
        const DefaultContextStop stop(*this);
        if (!stop.holds()) return;
        atspi_dbus_connection_setup_with_g_main(bus, context);
        // The mark dies with the connection, so a new connection at the same address is kept too.
        dbus_connection_set_data(bus, keptSlot, this, nullptr);
    }

    // While it lives and holds(), nothing dispatches the default GLib context.
    class DefaultContextStop
    {
    public:
        explicit DefaultContextStop(Worker &worker)
        {
            GMainContext *main = g_main_context_default();
            m_gate = std::unique_lock(worker.ownersGate);
            if (worker.defaultOwnersWaiting > 0) {
                m_holds = true; // its owner waits for this very worker
                return;
            }
            m_gate.unlock();
            if (g_main_context_acquire(main)) {
                m_acquired = m_holds = true;
                return;
            }
            // Its owner is running it: ask it to stop at its next dispatch.
            m_pause = std::make_shared<MainPause>();
            g_main_context_invoke_full(main, G_PRIORITY_HIGH, &MainPause::park, new std::shared_ptr<MainPause>(m_pause),
                                       &MainPause::drop);
            std::unique_lock lock(m_pause->mutex);
            m_holds = m_pause->changed.wait_for(lock, mainPauseWait, [this] { return m_pause->parked; });
            if (!m_holds) m_pause->abandoned = true;
        }
        ~DefaultContextStop()
        {
            if (m_acquired) g_main_context_release(g_main_context_default());
            if (m_pause) {
                std::lock_guard lock(m_pause->mutex);
                m_pause->done = true;
                m_pause->changed.notify_all();
            }
        }
        DefaultContextStop(const DefaultContextStop &) = delete;
        DefaultContextStop &operator=(const DefaultContextStop &) = delete;
        bool holds() const { return m_holds; }

    private:
        bool m_holds = false;
        bool m_acquired = false;
        std::unique_lock<std::mutex> m_gate;
        std::shared_ptr<MainPause> m_pause;
    };

    void keepConnections()
    {
        if (!connected) return;
        if (desktop && desktop->children) {
            for (guint i = 0; i < desktop->children->len; ++i)
                keep(static_cast<AtspiAccessible *>(g_ptr_array_index(desktop->children, i)));
        }
        keep(lastFocused);
        for (AtspiAccessible *a : std::as_const(focusedByProcess)) keep(a);
    }

    struct KeeperSource {
        GSource source;
        Worker *worker;
    };
    static gboolean keeperPrepare(GSource *source, gint *timeout)
    {
        *timeout = -1;
        reinterpret_cast<KeeperSource *>(source)->worker->keepConnections();
        return FALSE;
    }
    static gboolean keeperDispatch(GSource *, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }
    static inline GSourceFuncs keeperFuncs{
        &Worker::keeperPrepare, nullptr, &Worker::keeperDispatch, nullptr, nullptr, nullptr};

    // The desktop, fetched once and kept: its children are the applications whose connections
    // the keeper looks after.
    AtspiAccessible *desktopObject()
    {
        if (!desktop) desktop = atspi_get_desktop(0);
        return desktop;
    }

    void clearFocus()
    {
        if (lastFocused) g_object_unref(lastFocused);
        lastFocused = nullptr;
        for (AtspiAccessible *a : std::as_const(focusedByProcess)) g_object_unref(a);
        focusedByProcess.clear();
    }

    void rememberFocus(qint64 pid, AtspiAccessible *focused)
    {
        if (AtspiAccessible *old = focusedByProcess.take(pid)) g_object_unref(old);
        focusedByProcess.insert(pid, static_cast<AtspiAccessible *>(g_object_ref(focused)));
    }

    static void onEvent(AtspiEvent *event, void *data)
    {
        auto *self = static_cast<Worker *>(data);
        if (event->source && event->detail1 == 1) {
            ErrorSink error;
            const qint64 pid = atspi_accessible_get_process_id(event->source, &error);
            if (self->lastFocused) g_object_unref(self->lastFocused);
            self->lastFocused = static_cast<AtspiAccessible *>(g_object_ref(event->source));
            if (!error.failed()) self->rememberFocus(pid, event->source);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // Runs `fn` on the worker thread later; the caller does not wait.
    void post(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT)
    {
        GSource *source = g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(
            source,
            [](gpointer d) -> gboolean {
                (*static_cast<std::function<void()> *>(d))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer d) { delete static_cast<std::function<void()> *>(d); });
        g_source_attach(source, context);
        g_source_unref(source);
    }

    // Starts following which program's window is active: window events point at it, a look over
    // the applications' windows confirms it.
    void watchFront()
    {
        if (!connected || frontListener) return;
        frontListener = atspi_event_listener_new(&Worker::onFrontEvent, this, nullptr);
        for (const char *event : frontEvents) atspi_event_listener_register(frontListener, event, nullptr);
        lookForFront();
    }

    // Queues a look over the applications' windows after the events already waiting.
    void queueFrontLook()
    {
        if (!frontLookQueued.exchange(true)) post([this] { lookForFront(); }, G_PRIORITY_LOW);
    }

    static void onFrontEvent(AtspiEvent *event, void *data)
    {
        auto *self = static_cast<Worker *>(data);
        const bool activated = g_str_equal(event->type, "window:activate") ||
                               (g_str_has_prefix(event->type, "object:state-changed:active") && event->detail1 == 1);
        if (event->source && activated) {
            ErrorSink error;
            const qint64 pid = atspi_accessible_get_process_id(event->source, &error);
            if (!error.failed()) self->frontHint = pid;
        }
        self->queueFrontLook();
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // The applications that report an active window; our own is left out: X11 answers for our
    // windows, and asking our own main thread from here could wait on it.
    void lookForFront()
    {
        frontLookQueued = false;
        lastFrontLook = steadyMilliseconds();
        AtspiAccessible *root = connected ? desktopObject() : nullptr;
        if (!root) return;
        const qint64 own = getpid();
        const auto deadline = std::chrono::steady_clock::now() + treeSearchBudget;
        std::vector<qint64> active;
        ErrorSink error;
        const int count = atspi_accessible_get_child_count(root, &error);
        for (int i = 0; i < count && std::chrono::steady_clock::now() < deadline; ++i) {
            ErrorSink childError;
            GObjectPtr<AtspiAccessible> app(atspi_accessible_get_child_at_index(root, i, &childError));
            if (!app) continue;
            ErrorSink pidError;
            const qint64 pid = atspi_accessible_get_process_id(app.get(), &pidError);
            if (pidError.failed() || pid == own) continue;
            AtspiAccessible *window = nullptr;
            for (AtspiAccessible *w : windowsOf(app.get(), &window)) g_object_unref(w);
            if (window) active.push_back(pid);
        }
        frontProcess = chooseFrontProcess(active, frontHint, frontProcess);
    }

    // Runs `fn` on the worker thread and waits for it.
    template <typename F>
    auto run(F &&fn) -> decltype(fn())
    {
        using R = decltype(fn());
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        auto *boxed = new std::function<void()>([this, &task] {
            keepConnections();
            task();
        });
        const bool ownsDefault = g_main_context_is_owner(g_main_context_default());
        if (ownsDefault) {
            std::lock_guard lock(ownersGate);
            ++defaultOwnersWaiting;
        }
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                (*static_cast<std::function<void()> *>(d))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer d) { delete static_cast<std::function<void()> *>(d); });
        result.wait();
        if (ownsDefault) {
            std::lock_guard lock(ownersGate);
            --defaultOwnersWaiting;
        }
        return result.get();
    }

    AtspiAccessible *applicationOf(qint64 pid)
    {
        AtspiAccessible *root = desktopObject();
        if (!root) return nullptr;
        ErrorSink error;
        const int count = atspi_accessible_get_child_count(root, &error);
        for (int i = 0; i < count; ++i) {
            ErrorSink childError;
            AtspiAccessible *app = atspi_accessible_get_child_at_index(root, i, &childError);
            if (!app) continue;
            ErrorSink pidError;
            if (qint64(atspi_accessible_get_process_id(app, &pidError)) == pid && !pidError.failed()) {
                keep(app);
                return app;
            }
            g_object_unref(app);
        }
        return nullptr;
    }

    static AtspiAccessible *ref(AtspiAccessible *a) { return static_cast<AtspiAccessible *>(g_object_ref(a)); }

    static bool sameObject(AtspiAccessible *x, AtspiAccessible *y)
    {
        if (x == y) return true;
        const AtspiObject *ox = ATSPI_OBJECT(x);
        const AtspiObject *oy = ATSPI_OBJECT(y);
        return ox->app && oy->app && g_strcmp0(ox->app->bus_name, oy->app->bus_name) == 0 &&
               g_strcmp0(ox->path, oy->path) == 0;
    }

    static bool carriesText(AtspiAccessible *a, AtspiStateSet *states)
    {
        GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
        if (editable) return true;
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
        return text && states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    }

    // The application's windows, the active one first (null when none says it is active).
    std::vector<AtspiAccessible *> windowsOf(AtspiAccessible *app, AtspiAccessible **active)
    {
        std::vector<AtspiAccessible *> windows;
        *active = nullptr;
        ErrorSink error;
        const int count = atspi_accessible_get_child_count(app, &error);
        for (int i = 0; i < count && i < focusSearchChildLimit; ++i) {
            ErrorSink e;
            AtspiAccessible *w = atspi_accessible_get_child_at_index(app, i, &e);
            if (!w) continue;
            if (!*active && hasState(w, ATSPI_STATE_ACTIVE)) {
                *active = w;
                windows.insert(windows.begin(), w);
            } else {
                windows.push_back(w);
            }
        }
        return windows;
    }

    bool lies(AtspiAccessible *a, AtspiAccessible *window)
    {
        ErrorSink error;
        AtspiAccessible *current = atspi_accessible_get_parent(a, &error);
        bool inside = false;
        for (int depth = 0; current && depth < 64 && !inside; ++depth) {
            inside = sameObject(current, window);
            ErrorSink e;
            AtspiAccessible *parent = inside ? nullptr : atspi_accessible_get_parent(current, &e);
            g_object_unref(current);
            current = parent;
        }
        if (current) g_object_unref(current);
        return inside;
    }

    AtspiAccessible *deepestFocusedIn(AtspiAccessible *window, std::chrono::steady_clock::time_point deadline)
    {
        const auto visit = [](AtspiAccessible *a) {
            GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(a));
            FocusSearchVisit seen;
            seen.focused = states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED);
            seen.carriesText = seen.focused && carriesText(a, states.get());
            seen.searchChildren = !(states && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS));
            return seen;
        };
        const auto children = [](AtspiAccessible *a) {
            std::vector<AtspiAccessible *> below;
            ErrorSink e;
            const int n = atspi_accessible_get_child_count(a, &e);
            for (int i = 0; n <= focusSearchChildLimit && i < n; ++i) {
                ErrorSink ce;
                if (AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, &ce)) below.push_back(c);
            }
            return below;
        };
        const auto release = [](AtspiAccessible *a) { g_object_unref(a); };
        const auto inTime = [deadline] { return std::chrono::steady_clock::now() < deadline; };
        return deepestFocusedElement<AtspiAccessible *>(ref(window), visit, children, release, focusSearchLimit, inTime)
            .value_or(nullptr);
    }

    // The application's focused element: in its active window, where the last focus event
    // pointed when that still holds, else the deepest focused element that carries text. Only
    // without an active window are the other windows searched, in their order.
    AtspiAccessible *focusedIn(qint64 pid)
    {
        GObjectPtr<AtspiAccessible> app(applicationOf(pid));
        if (!app) return nullptr;
        AtspiAccessible *active = nullptr;
        std::vector<AtspiAccessible *> windows = windowsOf(app.get(), &active);
        AtspiAccessible *found = nullptr;
        AtspiAccessible *seen = focusedByProcess.value(pid);
        if (active && seen) {
            GObjectPtr<AtspiStateSet> states(atspi_accessible_get_state_set(seen));
            if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED) &&
                carriesText(seen, states.get()) && lies(seen, active))
                found = ref(seen);
        }
        const auto deadline = std::chrono::steady_clock::now() + treeSearchBudget;
        const bool searched = !found;
        for (AtspiAccessible *w : windows) {
            if (!found && (w == active || !active)) found = deepestFocusedIn(w, deadline);
            g_object_unref(w);
        }
        // Not every focused field was announced by an event: GTK 4's text editor opens with the
        // caret in its field and no focus event reaches us. What the search found stands in for
        // that event: the next ask, a moment later in the same delivery, checks it as it checks
        // an event's field instead of searching the whole window again. In a large window on a
        // busy machine each search takes most of a second, and two of them pushed a direct
        // insertion past its deadline before it could write.
        if (searched && found && active) rememberFocus(pid, found);
        return found;
    }
};

namespace {

struct AtspiElement : AccessibilityElement {
    std::shared_ptr<AtspiAccessibility::Worker> worker;
    AtspiAccessible *object;
    AtspiElement(std::shared_ptr<AtspiAccessibility::Worker> w, AtspiAccessible *adopted)
        : worker(std::move(w)), object(adopted)
    {}
    ~AtspiElement() override
    {
        // The last reference may drop on any thread; libatspi's caches belong to the worker.
        AtspiAccessible *o = object;
        if (!worker->running) {
            g_object_unref(o);
            return;
        }
        g_main_context_invoke(
            worker->context,
            [](gpointer d) -> gboolean {
                g_object_unref(d);
                return G_SOURCE_REMOVE;
            },
            o);
    }
};

AtspiAccessible *objectOf(const AccessibilityElementRef &e)
{
    auto *element = dynamic_cast<AtspiElement *>(e.get());
    return element ? element->object : nullptr;
}

// Runs `fn(object)` on the worker for an element of ours; for anything else the empty answer
// (nothing, false).
template <typename F>
auto onElement(AtspiAccessibility::Worker &worker, const AccessibilityElementRef &element, F fn)
    -> decltype(fn(nullptr))
{
    using R = decltype(fn(nullptr));
    AtspiAccessible *a = objectOf(element);
    if (!a) return R{};
    return worker.run([&worker, a, &fn]() -> R {
        worker.keep(a);
        return fn(a);
    });
}

AccessibilityToolkit toolkitOf(AtspiAccessible *a)
{
    ErrorSink error;
    return accessibilityToolkitFromName(fromUtf8(atspi_accessible_get_toolkit_name(a, &error)));
}

std::optional<int> characterCountOf(AtspiText *text)
{
    if (!text) return std::nullopt;
    ErrorSink error;
    const int count = atspi_text_get_character_count(text, &error);
    if (error.failed() || count < 0) return std::nullopt;
    return count;
}

std::optional<QString> readAllText(AtspiAccessible *a)
{
    GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
    const auto count = characterCountOf(text.get());
    if (!count) return std::nullopt;
    ErrorSink textError;
    gchar *raw = atspi_text_get_text(text.get(), 0, *count, &textError);
    if (textError.failed()) {
        g_free(raw);
        return std::nullopt;
    }
    return fieldTextFromAccessibility(toolkitOf(a), fromUtf8(raw));
}

} // namespace

namespace {

class AtspiFrontWindowSource final : public FrontWindowSource
{
public:
    explicit AtspiFrontWindowSource(std::weak_ptr<AtspiAccessibility::Worker> worker) : m_worker(std::move(worker)) {}

    std::optional<qint64> frontProcessIdentifier() override
    {
        const auto worker = m_worker.lock();
        if (!worker || !worker->running) return std::nullopt;
        if (steadyMilliseconds() - worker->lastFrontLook >= frontLookInterval.count()) worker->queueFrontLook();
        const qint64 pid = worker->frontProcess;
        return pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
    }

private:
    std::weak_ptr<AtspiAccessibility::Worker> m_worker;
};

} // namespace

qint64 chooseFrontProcess(const std::vector<qint64> &active, qint64 lastActivated, qint64 previous)
{
    if (active.empty()) return 0;
    for (const qint64 preferred : {lastActivated, previous})
        if (preferred > 0 && std::find(active.begin(), active.end(), preferred) != active.end()) return preferred;
    return active.front();
}

std::unique_ptr<FrontWindowSource> AtspiAccessibility::frontWindowSource()
{
    m_worker->post([w = m_worker.get()] { w->watchFront(); });
    return std::make_unique<AtspiFrontWindowSource>(m_worker);
}

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds callTimeout) : m_worker(std::make_shared<Worker>())
{
    m_worker->callTimeout = callTimeout;
    m_worker->start();
}

AtspiAccessibility::~AtspiAccessibility()
{
    m_worker->stop();
}

bool AtspiAccessibility::isTrusted()
{
    return m_worker->run([w = m_worker.get()] {
        if (!w->connected) return false;
        AtspiAccessible *desktop = w->desktopObject();
        if (!desktop) return false;
        ErrorSink error;
        atspi_accessible_get_child_count(desktop, &error);
        return !error.failed();
    });
}

AccessibilityElementRef AtspiAccessibility::focusedElement(qint64 pid)
{
    AtspiAccessible *found = m_worker->run(
        [w = m_worker.get(), pid]() -> AtspiAccessible * { return w->connected ? w->focusedIn(pid) : nullptr; });
    return found ? std::make_shared<AtspiElement>(m_worker, found) : nullptr;
}

AccessibilityElementRef AtspiAccessibility::systemFocusedElement()
{
    AtspiAccessible *found = m_worker->run([w = m_worker.get()]() -> AtspiAccessible * {
        if (w->lastFocused && hasState(w->lastFocused, ATSPI_STATE_FOCUSED))
            return static_cast<AtspiAccessible *>(g_object_ref(w->lastFocused));
        return nullptr;
    });
    return found ? std::make_shared<AtspiElement>(m_worker, found) : nullptr;
}

std::optional<qint64> AtspiAccessibility::processIdentifier(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) -> std::optional<qint64> {
        ErrorSink error;
        const qint64 pid = atspi_accessible_get_process_id(a, &error);
        if (error.failed()) return std::nullopt;
        return pid;
    });
}

bool AtspiAccessibility::isSameElement(const AccessibilityElementRef &a, const AccessibilityElementRef &b)
{
    AtspiAccessible *x = objectOf(a);
    AtspiAccessible *y = objectOf(b);
    if (!x || !y) return false;
    if (x == y) return true;
    return m_worker->run([x, y] { return Worker::sameObject(x, y); });
}

std::optional<AccessibilityRoleDescription> AtspiAccessibility::roleDescription(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) -> std::optional<AccessibilityRoleDescription> {
        ErrorSink error;
        const AtspiRole role = atspi_accessible_get_role(a, &error);
        if (error.failed()) return std::nullopt;
        ErrorSink nameError;
        const QString name = fromUtf8(atspi_accessible_get_role_name(a, &nameError));
        GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
        return describeAtspiRole(int(role), name, bool(editable));
    });
}

QList<AccessibilityElementRef> AtspiAccessibility::editableAncestors(const AccessibilityElementRef &element)
{
    AtspiAccessible *a = objectOf(element);
    if (!a) return {};
    const auto found = m_worker->run([a] {
        std::vector<AtspiAccessible *> editable;
        ErrorSink error;
        AtspiAccessible *current = atspi_accessible_get_parent(a, &error);
        for (int depth = 0; current && depth < 64; ++depth) {
            if (hasState(current, ATSPI_STATE_EDITABLE))
                editable.push_back(static_cast<AtspiAccessible *>(g_object_ref(current)));
            ErrorSink e;
            AtspiAccessible *parent = atspi_accessible_get_parent(current, &e);
            g_object_unref(current);
            current = parent;
        }
        if (current) g_object_unref(current);
        std::vector<AtspiAccessible *> result;
        if (!editable.empty()) {
            result.push_back(editable.front());
            if (editable.size() > 1) result.push_back(editable.back());
            for (size_t i = 1; i + 1 < editable.size(); ++i) g_object_unref(editable[i]);
        }
        return result;
    });
    QList<AccessibilityElementRef> refs;
    for (AtspiAccessible *x : found) refs.append(std::make_shared<AtspiElement>(m_worker, x));
    return refs;
}

std::optional<QString> AtspiAccessibility::value(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) { return readAllText(a); });
}

std::optional<QString> AtspiAccessibility::selectedText(const AccessibilityElementRef &element)
{
    const auto text = value(element);
    const auto range = selectedRange(element);
    if (!text || !range || range->length == 0) return std::nullopt;
    return text->mid(range->location, range->length);
}

AccessibilitySelectedRangeReading AtspiAccessibility::readSelectedRange(const AccessibilityElementRef &element)
{
    using R = AccessibilitySelectedRangeReading;
    return onElement(*m_worker, element, [](AtspiAccessible *a) -> R {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
        const auto all = readAllText(a);
        if (!text || !all) return {};
        const auto count = characterCountOf(text.get());
        const AccessibilityOffsetUnit unit = accessibilityOffsetUnit(toolkitOf(a));
        // Offsets outside the text the same application reports are no range of it.
        const auto inText = [&count](int offset) { return offset >= 0 && (!count || offset <= *count); };
        ErrorSink error;
        const int selections = atspi_text_get_n_selections(text.get(), &error);
        if (!error.failed() && selections > 0) {
            ErrorSink e;
            AtspiRange *r = atspi_text_get_selection(text.get(), 0, &e);
            if (r && !e.failed() && r->end_offset != r->start_offset) {
                const int low = std::min(r->start_offset, r->end_offset);
                const int high = std::max(r->start_offset, r->end_offset);
                g_free(r);
                if (!inText(low) || !inText(high)) return {R::Status::malformed, {}};
                const int start = fromAccessibilityOffset(*all, low, unit);
                const int end = fromAccessibilityOffset(*all, high, unit);
                return {R::Status::available, AccessibilityTextRange{start, end - start}};
            }
            g_free(r);
        }
        ErrorSink caretError;
        const int caret = atspi_text_get_caret_offset(text.get(), &caretError);
        if (caretError.failed()) return {};
        // -1 is how toolkits say that the field has no caret; Gecko says it of an empty field
        // too, whose one place for a caret is its start.
        if (caret == -1) return all->isEmpty() ? R{R::Status::available, {}} : R{};
        if (!inText(caret)) return {R::Status::malformed, {}};
        return {R::Status::available, AccessibilityTextRange{fromAccessibilityOffset(*all, caret, unit), 0}};
    });
}

AccessibilityElementStates AtspiAccessibility::states(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) {
        GObjectPtr<AtspiStateSet> set(atspi_accessible_get_state_set(a));
        if (!set) return AccessibilityElementStates{};
        return AccessibilityElementStates{bool(atspi_state_set_contains(set.get(), ATSPI_STATE_EDITABLE)),
                                          bool(atspi_state_set_contains(set.get(), ATSPI_STATE_FOCUSED))};
    });
}

std::optional<qint64> AtspiAccessibility::characterCount(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) -> std::optional<qint64> {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
        return characterCountOf(text.get());
    });
}

bool AtspiAccessibility::isTextSettable(const AccessibilityElementRef &element)
{
    return onElement(*m_worker, element, [](AtspiAccessible *a) {
        auto settable = [a] {
            GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
            return isAccessibilityTextSettable(bool(editable), hasState(a, ATSPI_STATE_EDITABLE));
        };
        if (settable()) return true;
        // libatspi answers from what it cached when it first met the object, which can lack
        // interfaces it had not asked for yet: ask the application itself once more.
        forgetCachedProperties(a);
        return settable();
    });
}

bool AtspiAccessibility::replaceText(const AccessibilityElementRef &element, AccessibilityTextRange range,
                                     const QString &text)
{
    return onElement(*m_worker, element, [range, &text](AtspiAccessible *a) {
        GObjectPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(a));
        const auto all = readAllText(a);
        if (!editable || !all) return false;
        const AccessibilityToolkit toolkit = toolkitOf(a);
        const AccessibilityOffsetUnit unit = accessibilityOffsetUnit(toolkit);
        const int start = toAccessibilityOffset(*all, int(range.location), unit);
        const int end = toAccessibilityOffset(*all, int(range.location + range.length), unit);
        if (end > start) {
            ErrorSink error;
            if (!atspi_editable_text_delete_text(editable.get(), start, end, &error) || error.failed()) return false;
        }
        if (!text.isEmpty()) {
            ErrorSink error;
            const QByteArray utf8 = text.toUtf8();
            if (!atspi_editable_text_insert_text(editable.get(), start, utf8.constData(),
                                                 insertionLengthArgument(toolkit, text), &error) ||
                error.failed())
                return false;
        }
        return true;
    });
}

bool AtspiAccessibility::setCaret(const AccessibilityElementRef &element, qint64 offset)
{
    return onElement(*m_worker, element, [offset](AtspiAccessible *a) {
        GObjectPtr<AtspiText> text(atspi_accessible_get_text_iface(a));
        const auto all = readAllText(a);
        if (!text || !all) return false;
        ErrorSink error;
        const int position = toAccessibilityOffset(*all, int(offset), accessibilityOffsetUnit(toolkitOf(a)));
        return atspi_text_set_caret_offset(text.get(), position, &error) && !error.failed();
    });
}

QString AtspiAccessibility::toolkitName(qint64 pid)
{
    return m_worker->run([w = m_worker.get(), pid] {
        GObjectPtr<AtspiAccessible> app(w->connected ? w->applicationOf(pid) : nullptr);
        if (!app) return QString();
        ErrorSink error;
        return fromUtf8(atspi_accessible_get_toolkit_name(app.get(), &error));
    });
}

bool AtspiAccessibility::pressPasteMenuItem(qint64 pid)
{
    return m_worker->run([w = m_worker.get(), pid] {
        GObjectPtr<AtspiAccessible> app(w->connected ? w->applicationOf(pid) : nullptr);
        if (!app) return false;
        // Menu bars hang below the application's windows; items lie at most six levels below them.
        std::deque<std::pair<AtspiAccessible *, int>> queue;
        queue.emplace_back(static_cast<AtspiAccessible *>(g_object_ref(app.get())), -3);
        bool pressed = false;
        bool found = false;
        int visited = 0;
        const auto deadline = std::chrono::steady_clock::now() + treeSearchBudget;
        while (!queue.empty() && !found && ++visited < menuSearchLimit && std::chrono::steady_clock::now() < deadline) {
            auto [a, depth] = queue.front();
            queue.pop_front();
            ErrorSink roleError;
            const AtspiRole role = atspi_accessible_get_role(a, &roleError);
            if (depth < 0 && role == ATSPI_ROLE_MENU_BAR) depth = 0;
            if (depth > 0 && (role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM)) {
                GObjectPtr<AtspiAction> action(atspi_accessible_get_action_iface(a));
                QString binding;
                if (action) {
                    ErrorSink e;
                    binding = fromUtf8(atspi_action_get_key_binding(action.get(), 0, &e));
                }
                ErrorSink idError;
                const QString id = fromUtf8(atspi_accessible_get_accessible_id(a, &idError));
                const bool enabled = hasState(a, ATSPI_STATE_ENABLED) && hasState(a, ATSPI_STATE_SENSITIVE);
                if (action && isPasteMenuItem(true, enabled, binding, id)) {
                    found = true;
                    ErrorSink e;
                    pressed = atspi_action_do_action(action.get(), 0, &e) && !e.failed();
                }
            }
            if (!found && depth < 6) {
                ErrorSink e;
                const int n = atspi_accessible_get_child_count(a, &e);
                for (int i = 0; n <= focusSearchChildLimit && i < n; ++i) {
                    ErrorSink ce;
                    if (AtspiAccessible *c = atspi_accessible_get_child_at_index(a, i, &ce))
                        queue.emplace_back(c, depth + 1);
                }
            }
            g_object_unref(a);
        }
        for (auto &[a, depth] : queue) g_object_unref(a);
        return pressed;
    });
}

} // namespace klarinto
