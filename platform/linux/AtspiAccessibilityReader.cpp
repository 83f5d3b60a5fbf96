#include "platform/linux/AtspiAccessibilityReader.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <deque>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

// libatspi's connection and caches are process-wide: one worker thread at a time may use them.
std::atomic<bool> s_libraryInUse{false};

// Text beyond this many characters is not fetched: a whole document over D-Bus would not fit the budget,
// and the prompt uses only its first thousand characters (a large GTK 4 document read in 100-135 ms with
// 100,000 characters fetched, against 70-100 ms for one line, on a loaded machine).
constexpr gint kMaxTextCharacters = 10000;
// A focused element is looked for in this many elements at most when the application cannot search
// its own tree.
constexpr int kMaxVisitedElements = 5000;
constexpr gint kMaxChildrenPerElement = 1000;
// Focused elements asked of an application at once: a toolkit flags the chain of containers around the
// focused one too (a KDE editor about fourteen).
constexpr gint kMaxFocusedElements = 64;
// A warm-up reads an application at most this many times.
constexpr int kMaxWarmUpReads = 6;
// Without an accessibility bus, looking again at every press only repeats libatspi's warning.
constexpr std::chrono::seconds kBusRetryInterval{30};

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template<typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A GError out-parameter that frees what it holds.
class ErrorSlot
{
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot &) = delete;
    ErrorSlot &operator=(const ErrorSlot &) = delete;
    ~ErrorSlot() { g_clear_error(&m_error); }
    GError **reset()
    {
        g_clear_error(&m_error);
        return &m_error;
    }
    [[nodiscard]] bool failed() const { return m_error != nullptr; }

private:
    GError *m_error = nullptr;
};

std::optional<QString> takeString(gchar *text)
{
    const GCharPtr owned(text);
    if (!owned)
        return std::nullopt;
    return QString::fromUtf8(owned.get());
}

// Whether the element has the Text interface (text fields, documents, terminals, labels).
bool holdsText(AtspiAccessible *accessible)
{
    const GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    return text != nullptr;
}

bool hasState(AtspiAccessible *accessible, AtspiStateType state)
{
    const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// The state that tells which elements of `window` are on screen, and so worth walking into: "showing",
// except where the toolkit sets it on the frame alone (GTK 4 leaves everything below it merely "visible").
AtspiStateType onScreenState(AtspiAccessible *window)
{
    ErrorSlot error;
    const gint count = atspi_accessible_get_child_count(window, error.reset());
    bool anyVisible = false;
    for (gint i = 0; !error.failed() && i < std::min(count, kMaxChildrenPerElement); ++i) {
        const GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(window, i, error.reset()));
        if (!child)
            continue;
        const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(child.get()));
        if (!states)
            continue;
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
            return ATSPI_STATE_SHOWING;
        anyVisible = anyVisible || atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE);
    }
    return anyVisible ? ATSPI_STATE_VISIBLE : ATSPI_STATE_SHOWING;
}

} // namespace

class AtspiAccessibilityReader::Worker : public std::enable_shared_from_this<Worker>
{
public:
    // None while another reader owns libatspi.
    static std::shared_ptr<Worker> start(std::chrono::milliseconds budget, std::chrono::milliseconds callTimeout)
    {
        bool expected = false;
        if (!s_libraryInUse.compare_exchange_strong(expected, true))
            return nullptr;
        std::shared_ptr<Worker> worker(new Worker(budget, callTimeout));
        // The thread keeps the worker alive until it ends: it may outlive the reader when an application
        // hangs it past the reader's shutdown.
        std::thread([worker] { worker->run(); }).detach();
        return worker;
    }

    ~Worker()
    {
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    std::future<AccessibilitySnapshot> request(qint64 processId, Deadline deadline)
    {
        auto *job = new Job{shared_from_this(), processId, deadline, {}};
        auto future = job->result.get_future();
        GSource *source = g_idle_source_new();
        g_source_set_callback(source, &Worker::serve, job, [](gpointer data) { delete static_cast<Job *>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);
        return future;
    }

    void warmUp(qint64 processId, std::function<void(bool)> done)
    {
        queueWarmUp(new WarmUp{shared_from_this(), processId, std::move(done)}, G_PRIORITY_DEFAULT_IDLE);
    }

    // Ends the thread; waits for it at most `grace`.
    void stop(std::chrono::milliseconds grace)
    {
        m_stopping = true;
        // Quit from inside the loop: a quit that came before the thread had entered g_main_loop_run would be
        // forgotten, the thread would run for ever and hold libatspi from every later reader.
        GSource *source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop *>(loop));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(m_loop), [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop *>(loop)); });
        g_source_attach(source, m_context);
        g_source_unref(source);
        m_finished.wait_for(grace);
    }

private:
    struct Job {
        std::shared_ptr<Worker> worker;
        qint64 processId;
        Deadline deadline;
        std::promise<AccessibilitySnapshot> result;
    };

    struct WarmUp {
        enum class Step { Start, Read, Tell };
        std::shared_ptr<Worker> worker;
        qint64 processId;
        std::function<void(bool)> done;
        Step step = Step::Start;
        int reads = 0;
        bool answered = false;
        Deadline end{};
    };

    // The job's next step, after whatever the bus has sent meanwhile (its dispatch has a higher priority).
    void continueWarmUp(WarmUp *job, WarmUp::Step step)
    {
        auto *next = new WarmUp(std::move(*job));
        next->step = step;
        queueWarmUp(next, G_PRIORITY_LOW);
    }

    void queueWarmUp(WarmUp *job, gint priority)
    {
        GSource *source = g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(source, &Worker::serveWarmUp, job, [](gpointer data) { delete static_cast<WarmUp *>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    Worker(std::chrono::milliseconds budget, std::chrono::milliseconds callTimeout)
        : m_budget(budget)
        , m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
        , m_callTimeoutMs(int(callTimeout.count()))
        , m_finished(m_finishedPromise.get_future().share())
    {
    }

    void run()
    {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        // Answer what is still queued, so that no job keeps this worker alive through its source.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        s_libraryInUse = false;
        m_finishedPromise.set_value();
    }

    static gboolean serve(gpointer data)
    {
        auto *job = static_cast<Job *>(data);
        AccessibilitySnapshot snapshot;
        if (job->worker->m_stopping || SteadyClock::now() >= job->deadline)
            snapshot.focusedElementStatus = AccessibilitySnapshot::NotAnswered; // the caller is gone
        else
            snapshot = job->worker->read(job->processId, job->deadline);
        job->result.set_value(std::move(snapshot));
        return G_SOURCE_REMOVE;
    }

    // First contact costs more than one read. Against LibreOffice the read that makes it took 340 ms; the
    // application then sends a flood of events about the objects it has just made, which every client of
    // the bus receives, and a read that comes while they are still being taken in failed after 100-150
    // ms; reads after them took 7-24 ms. So the first read waits as long as each call needs; then, each
    // time after the events that came meanwhile (at a lower priority than their dispatch), reads go on as
    // a fn press makes them until one succeeds within half the budget: at most a few, within the warm-up's
    // time-out. `done` is told after the events of the last one.
    static gboolean serveWarmUp(gpointer data)
    {
        auto *job = static_cast<WarmUp *>(data);
        Worker &worker = *job->worker;
        if (worker.m_stopping)
            return G_SOURCE_REMOVE;
        switch (job->step) {
        case WarmUp::Step::Start:
            job->answered = worker.m_warmProcesses.count(job->processId) > 0;
            if (job->answered || !worker.ensureConnected()) {
                worker.continueWarmUp(job, WarmUp::Step::Tell);
                return G_SOURCE_REMOVE;
            }
            job->end = SteadyClock::now() + kWarmUpTimeout;
            [[fallthrough]];
        case WarmUp::Step::Read: {
            const bool first = job->reads == 0;
            const auto start = SteadyClock::now();
            if (first)
                atspi_set_timeout(int(kWarmUpTimeout.count()), -1);
            const AccessibilitySnapshot snapshot =
                worker.read(job->processId, first ? job->end : std::min(job->end, start + worker.m_budget));
            atspi_set_timeout(worker.m_callTimeoutMs, -1);
            ++job->reads;
            const bool read =
                snapshot.focusedElement || snapshot.focusedElementStatus == AccessibilitySnapshot::NoFocusedElement;
            job->answered = job->answered || read;
            // Not on the bus, or failing however long it may take: nothing to warm.
            const bool hopeless = first && !read;
            const bool warm = !first && read && SteadyClock::now() - start <= worker.m_budget / 2;
            if (hopeless || warm || job->reads >= kMaxWarmUpReads || SteadyClock::now() >= job->end) {
                if (job->answered)
                    worker.m_warmProcesses.insert(job->processId);
                worker.continueWarmUp(job, WarmUp::Step::Tell);
            } else {
                worker.continueWarmUp(job, WarmUp::Step::Read);
            }
            return G_SOURCE_REMOVE;
        }
        case WarmUp::Step::Tell:
            if (job->done)
                job->done(job->answered);
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_REMOVE;
    }

    // Connects on first use, and again later while there is no accessibility bus yet.
    bool ensureConnected()
    {
        if (m_connected)
            return true;
        const auto now = SteadyClock::now();
        if (m_lastBusAttempt && now - *m_lastBusAttempt < kBusRetryInterval)
            return false;
        m_lastBusAttempt = now;
        // Asking for the bus first keeps libatspi from marking itself initialised without one.
        if (!atspi_get_a11y_bus())
            return false;
        const int status = atspi_init(); // 0: connected now, 1: already connected by an earlier reader
        if (status != 0 && status != 1)
            return false;
        // Move libatspi's bus traffic (signals, deferred cache updates) from the GUI thread's default
        // context to this thread's.
        atspi_set_main_context(m_context);
        atspi_set_timeout(m_callTimeoutMs, -1); // -1: no longer grace for applications that just started
        m_connected = true;
        return true;
    }

    GRef<AtspiAccessible> findApplication(AtspiAccessible *desktop, qint64 processId, Deadline deadline)
    {
        ErrorSlot error;
        const gint count = atspi_accessible_get_child_count(desktop, error.reset());
        for (gint i = 0; i < count && SteadyClock::now() < deadline; ++i) {
            GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop, i, error.reset()));
            if (!app)
                continue;
            const guint pid = atspi_accessible_get_process_id(app.get(), error.reset());
            if (!error.failed() && qint64(pid) == processId)
                return app;
        }
        return nullptr;
    }

    // The elements flagged as focused below `window`, parents before children: asked of the application
    // in one call where it implements Collection, else the first one found among the elements on screen
    // (`onScreen`). Toolkits flag a whole chain of containers as focused, down to (or short of) the text
    // element.
    std::vector<GRef<AtspiAccessible>> findFocused(AtspiAccessible *window, AtspiStateType onScreen, Deadline deadline,
                                                   bool &failed)
    {
        std::vector<GRef<AtspiAccessible>> focused;
        ErrorSlot error;
        if (const GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window)); collection) {
            GArray *states = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
            AtspiStateType focusedState = ATSPI_STATE_FOCUSED;
            g_array_append_val(states, focusedState);
            const GRef<AtspiStateSet> stateSet(atspi_state_set_new(states));
            g_array_free(states, TRUE);
            const GRef<AtspiMatchRule> rule(atspi_match_rule_new(stateSet.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                                 ATSPI_Collection_MATCH_ALL, nullptr,
                                                                 ATSPI_Collection_MATCH_ALL, nullptr,
                                                                 ATSPI_Collection_MATCH_ALL, FALSE));
            GArray *matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                           ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                           kMaxFocusedElements, TRUE, error.reset());
            if (matches) {
                for (guint i = 0; i < matches->len; ++i)
                    focused.emplace_back(g_array_index(matches, AtspiAccessible *, i));
                g_array_free(matches, TRUE);
                if (!error.failed())
                    return focused;
                focused.clear();
            }
        }

        std::vector<GRef<AtspiAccessible>> pending;
        pending.emplace_back(GRef<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(window))));
        int visited = 0;
        while (!pending.empty() && visited < kMaxVisitedElements && SteadyClock::now() < deadline) {
            GRef<AtspiAccessible> element = std::move(pending.back());
            pending.pop_back();
            ++visited;
            const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
            if (!states)
                continue;
            if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
                focused.push_back(std::move(element));
                return focused;
            }
            if (element.get() != window && !atspi_state_set_contains(states.get(), onScreen))
                continue; // nothing inside a hidden element has the focus
            const gint count = atspi_accessible_get_child_count(element.get(), error.reset());
            if (error.failed() || count < 0) {
                failed = true;
                continue;
            }
            // Pushed last to first, so that the first child is looked at first.
            for (gint i = std::min(count, kMaxChildrenPerElement) - 1; i >= 0; --i) {
                GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element.get(), i, error.reset()));
                if (child)
                    pending.push_back(std::move(child));
            }
        }
        return focused;
    }

    // The element whose text is read: the deepest focused element that holds text; where none does, the
    // first text element inside the deepest one (an editable one before any other), looked for breadth
    // first among the elements on screen; else the deepest focused element itself.
    GRef<AtspiAccessible> chooseTextElement(std::vector<GRef<AtspiAccessible>> focused, AtspiStateType onScreen,
                                            Deadline deadline)
    {
        for (auto element = focused.rbegin(); element != focused.rend(); ++element) {
            if (holdsText(element->get()))
                return std::move(*element);
        }
        GRef<AtspiAccessible> deepest = std::move(focused.back());
        ErrorSlot error;
        GRef<AtspiAccessible> firstText;
        std::deque<GRef<AtspiAccessible>> pending;
        pending.emplace_back(static_cast<AtspiAccessible *>(g_object_ref(deepest.get())));
        int visited = 0;
        while (!pending.empty() && visited < kMaxVisitedElements && SteadyClock::now() < deadline) {
            GRef<AtspiAccessible> element = std::move(pending.front());
            pending.pop_front();
            ++visited;
            if (element.get() != deepest.get()) {
                const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
                if (!states || !atspi_state_set_contains(states.get(), onScreen))
                    continue;
                if (holdsText(element.get())) {
                    if (atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE))
                        return element;
                    if (!firstText)
                        firstText = std::move(element);
                    continue;
                }
            }
            const gint count = atspi_accessible_get_child_count(element.get(), error.reset());
            for (gint i = 0; !error.failed() && i < std::min(count, kMaxChildrenPerElement); ++i) {
                GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element.get(), i, error.reset()));
                if (child)
                    pending.push_back(std::move(child));
            }
        }
        return firstText ? std::move(firstText) : std::move(deepest);
    }

    AccessibilitySnapshot::FocusedElement readFocused(AtspiAccessible *focused, Deadline deadline)
    {
        AccessibilitySnapshot::FocusedElement element;
        ErrorSlot error;
        element.role = takeString(atspi_accessible_get_role_name(focused, error.reset()));
        const AtspiRole role = atspi_accessible_get_role(focused, error.reset());
        // A password field's content is never read, as the desktop's own screen readers don't.
        if (role == ATSPI_ROLE_PASSWORD_TEXT || SteadyClock::now() >= deadline)
            return element;
        const GRef<AtspiText> text(atspi_accessible_get_text_iface(focused));
        if (!text)
            return element; // not a text element: no value, no selection
        const gint length = atspi_text_get_character_count(text.get(), error.reset());
        if (error.failed())
            return element;
        element.text = takeString(atspi_text_get_text(text.get(), 0, std::min(length, kMaxTextCharacters),
                                                      error.reset()));
        if (error.failed() || SteadyClock::now() >= deadline)
            return element;
        const gint selections = atspi_text_get_n_selections(text.get(), error.reset());
        if (error.failed())
            return element;
        element.selectedText = QString(); // a text element with nothing selected
        if (selections > 0) {
            const std::unique_ptr<AtspiRange, GFree> range(atspi_text_get_selection(text.get(), 0, error.reset()));
            if (range && !error.failed() && range->end_offset > range->start_offset) {
                element.selectedText = takeString(
                    atspi_text_get_text(text.get(), range->start_offset, range->end_offset, error.reset()));
            }
        }
        return element;
    }

    AccessibilitySnapshot read(qint64 processId, Deadline deadline)
    {
        AccessibilitySnapshot snapshot;
        if (!ensureConnected()) {
            snapshot.focusedElementStatus = AccessibilitySnapshot::NoAccessibilityService;
            return snapshot;
        }
        const GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) {
            snapshot.focusedElementStatus = AccessibilitySnapshot::NoAccessibilityService;
            return snapshot;
        }
        GRef<AtspiAccessible> app = findApplication(desktop.get(), processId, deadline);
        if (!app && SteadyClock::now() < deadline) {
            // The registry's list may predate the application: ask again, once, without the cache.
            atspi_accessible_clear_cache(desktop.get());
            app = findApplication(desktop.get(), processId, deadline);
        }
        if (!app) {
            snapshot.focusedElementStatus = SteadyClock::now() < deadline ? AccessibilitySnapshot::ApplicationNotExposed
                                                                          : AccessibilitySnapshot::NotAnswered;
            return snapshot;
        }
        // States and names change without the application telling us: read them fresh.
        atspi_accessible_clear_cache(app.get());

        ErrorSlot error;
        const gint windowCount = atspi_accessible_get_child_count(app.get(), error.reset());
        // A timed-out call may report -1 without setting the error.
        if (error.failed() || windowCount < 0) {
            snapshot.focusedElementStatus = AccessibilitySnapshot::ReadFailed;
            return snapshot;
        }
        bool failed = false;
        std::vector<GRef<AtspiAccessible>> windows;
        for (gint i = 0; i < windowCount && SteadyClock::now() < deadline; ++i) {
            GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), i, error.reset()));
            failed = failed || error.failed();
            if (!window)
                continue;
            if (i == 0)
                snapshot.windowTitle = takeString(atspi_accessible_get_name(window.get(), error.reset()));
            windows.push_back(std::move(window));
        }
        // The active window holds the focus; the others are asked only when it has none.
        std::stable_partition(windows.begin(), windows.end(),
                              [](const GRef<AtspiAccessible> &w) { return hasState(w.get(), ATSPI_STATE_ACTIVE); });

        for (const auto &window : windows) {
            if (SteadyClock::now() >= deadline)
                break;
            const AtspiStateType onScreen = onScreenState(window.get());
            if (auto focused = findFocused(window.get(), onScreen, deadline, failed); !focused.empty()) {
                const GRef<AtspiAccessible> element = chooseTextElement(std::move(focused), onScreen, deadline);
                snapshot.focusedElement = readFocused(element.get(), deadline);
                return snapshot;
            }
        }
        if (SteadyClock::now() >= deadline)
            snapshot.focusedElementStatus = AccessibilitySnapshot::NotAnswered;
        else if (failed)
            snapshot.focusedElementStatus = AccessibilitySnapshot::ReadFailed;
        return snapshot;
    }

    std::chrono::milliseconds m_budget;
    GMainContext *m_context;
    GMainLoop *m_loop;
    int m_callTimeoutMs;
    std::atomic<bool> m_stopping{false};
    bool m_connected = false; // these three on the worker thread only
    std::optional<SteadyClock::time_point> m_lastBusAttempt;
    std::set<qint64> m_warmProcesses;
    std::promise<void> m_finishedPromise;
    std::shared_future<void> m_finished;
};

AtspiAccessibilityReader::AtspiAccessibilityReader(std::chrono::milliseconds budget,
                                                   std::chrono::milliseconds callTimeout)
    : m_worker(Worker::start(budget, callTimeout))
    , m_budget(budget)
{
}

AtspiAccessibilityReader::~AtspiAccessibilityReader()
{
    if (m_worker)
        m_worker->stop(m_budget);
}

void AtspiAccessibilityReader::warmUp(qint64 processId, std::function<void(bool)> done)
{
    if (m_worker && processId != QCoreApplication::applicationPid())
        m_worker->warmUp(processId, std::move(done));
    else if (done)
        done(false); // nothing to make contact with
}

AccessibilitySnapshot AtspiAccessibilityReader::readApplication(qint64 processId)
{
    AccessibilitySnapshot snapshot;
    if (!m_worker) {
        snapshot.focusedElementStatus = AccessibilitySnapshot::NoAccessibilityService;
        return snapshot;
    }
    // This process answers accessibility calls on the GUI thread, which is the one waiting here: asking
    // itself could only run into the time-out.
    if (processId == QCoreApplication::applicationPid()) {
        snapshot.focusedElementStatus = AccessibilitySnapshot::ApplicationNotExposed;
        return snapshot;
    }
    const Deadline deadline = SteadyClock::now() + m_budget;
    std::future<AccessibilitySnapshot> answer = m_worker->request(processId, deadline);
    if (answer.wait_until(deadline) != std::future_status::ready) {
        snapshot.focusedElementStatus = AccessibilitySnapshot::NotAnswered;
        return snapshot;
    }
    try {
        return answer.get();
    } catch (const std::future_error &) {
        snapshot.focusedElementStatus = AccessibilitySnapshot::NotAnswered;
        return snapshot;
    }
}
