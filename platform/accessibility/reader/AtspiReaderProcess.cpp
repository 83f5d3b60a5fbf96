// quorvel-accessibility-reader: the accessibility reader's helper process. It reads the focused element of
// applications through libatspi on its one thread, which alone iterates GLib's default main context: the
// private peer-to-peer connections libatspi opens to each application are attached to that context (and
// moved back to it before each call on them), so in a process whose GUI thread iterates it (Qt's does)
// that thread would take the replies the reading waits for. Started by AtspiAccessibilityReader with its
// budget and call time-out as arguments; requests on standard input, answers on standard output
// (AtspiReaderWire); it ends when its input ends or its parent dies.

#include "platform/accessibility/AtspiReaderWire.h"

#include <atspi/atspi.h>
#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;
using Snapshot = AtspiReaderWire::Snapshot;

// The status codes of AccessibilitySnapshot::FocusStatus.
enum Status : int {
    NoFocusedElement = 0,
    NotAnswered = -1,
    NoAccessibilityService = -2,
    ApplicationNotExposed = -3,
    ReadFailed = -4,
};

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
// A warm-up reads an application at most this many times, within this time.
constexpr int kMaxWarmUpReads = 6;
constexpr std::chrono::milliseconds kWarmUpTimeout{3000};
// A warm-up that does not find its application on the bus looks again after this pause.
constexpr std::chrono::milliseconds kExposureRetry{200};
// A warm-up's search for the focus of a window just activated, where it found nothing new, looks again after
// this pause, within the warm-up's time.
constexpr std::chrono::milliseconds kFindFocusAgain{250};
// Without an accessibility bus, looking again at every press only repeats libatspi's warning.
constexpr std::chrono::seconds kBusRetryInterval{30};
// A read that finds the application without an active window, and so without a focused element, looks again
// after these pauses (doubling up to the longest), as long as its deadline leaves room for them.
constexpr std::chrono::milliseconds kFirstFocusRetry{5};
constexpr std::chrono::milliseconds kLongestFocusRetry{20};
// A walk for the focused element that a read's deadline cut short goes on between reads, this many elements
// at a time, for at most this long after the read.
constexpr int kWalkOnElements = 8;
constexpr std::chrono::milliseconds kWalkOnTimeout{3000};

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

std::optional<std::string> takeString(gchar *text)
{
    const GCharPtr owned(text);
    if (!owned)
        return std::nullopt;
    return std::string(owned.get());
}

GRef<AtspiAccessible> newRef(AtspiAccessible *accessible)
{
    return GRef<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(accessible)));
}

void writeAll(const std::string &bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::_Exit(0); // the reader is gone
        written += std::size_t(n);
    }
}

// Gives each libatspi call only the time its deadline has left, at most `limit`: a deadline then holds
// however many calls a reading makes, instead of being looked at only between them.
class CallClock
{
public:
    CallClock(Deadline deadline, std::chrono::milliseconds limit)
        : m_deadline(deadline)
        , m_limit(limit)
    {
    }

    // Whether time is left; sets the next calls' time-out to what is left.
    [[nodiscard]] bool timeLeft() const
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - SteadyClock::now());
        if (left.count() <= 0)
            return false;
        atspi_set_timeout(int(std::min(left, m_limit).count()), -1); // -1: no grace for starting applications
        return true;
    }
    // The same moment timeLeft() says no: a deadline less than a millisecond away leaves a call no time.
    [[nodiscard]] bool expired() const { return m_deadline - SteadyClock::now() < std::chrono::milliseconds(1); }

private:
    Deadline m_deadline;
    std::chrono::milliseconds m_limit;
};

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
AtspiStateType onScreenState(AtspiAccessible *window, const CallClock &clock)
{
    ErrorSlot error;
    const gint count = atspi_accessible_get_child_count(window, error.reset());
    bool anyVisible = false;
    for (gint i = 0; !error.failed() && i < std::min(count, kMaxChildrenPerElement) && clock.timeLeft(); ++i) {
        const GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(window, i, error.reset()));
        if (!child || !clock.timeLeft())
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

// A search for the focused element below one window, through the elements on screen (`onScreen`), parents
// before children and first children first, for an application that cannot search its own tree. It stops
// where its clock runs out and can go on later from there.
class FocusWalk
{
public:
    enum class Outcome { Found, Exhausted, Paused };

    FocusWalk(AtspiAccessible *window, int windowIndex, AtspiStateType onScreen)
        : m_window(newRef(window))
        , m_windowIndex(windowIndex)
        , m_onScreen(onScreen)
    {
        m_pending.emplace_back(newRef(window), std::vector<int>());
    }

    // Walks until it finds a focused element, has looked at every element it may, `clock` runs out or it
    // has looked at `elements` more. A child the application did not give sets `failed`.
    Outcome walk(const CallClock &clock, bool &failed, int elements = kMaxVisitedElements)
    {
        ErrorSlot error;
        for (int looked = 0; looked < elements; ++looked) {
            if (m_pending.empty() || m_visited >= kMaxVisitedElements)
                return Outcome::Exhausted;
            if (!clock.timeLeft())
                return Outcome::Paused;
            auto [element, elementPath] = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_visited;
            const GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
            if (clock.expired()) {
                // The call may have been cut short: the element is looked at again when the walk goes on.
                m_pending.emplace_back(std::move(element), std::move(elementPath));
                --m_visited;
                return Outcome::Paused;
            }
            if (!states)
                continue;
            if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) {
                m_found = std::move(element);
                m_foundPath = std::move(elementPath);
                return Outcome::Found;
            }
            if (element.get() != m_window.get() && !atspi_state_set_contains(states.get(), m_onScreen))
                continue; // nothing inside a hidden element has the focus
            const std::size_t pendingBefore = m_pending.size();
            const gint count =
                clock.timeLeft() ? atspi_accessible_get_child_count(element.get(), error.reset()) : -1;
            // Pushed last to first, so that the first child is looked at first.
            for (gint i = std::min(count, kMaxChildrenPerElement) - 1; i >= 0 && clock.timeLeft(); --i) {
                GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element.get(), i, error.reset()));
                if (!child)
                    continue;
                std::vector<int> childPath = elementPath;
                childPath.push_back(i);
                m_pending.emplace_back(std::move(child), std::move(childPath));
            }
            if (clock.expired()) {
                // The children may be missing some: the element is asked for them again when the walk goes on.
                m_pending.resize(pendingBefore);
                m_pending.emplace_back(std::move(element), std::move(elementPath));
                --m_visited;
                return Outcome::Paused;
            }
            failed = failed || error.failed() || count < 0;
        }
        return Outcome::Paused;
    }

    int windowIndex() const { return m_windowIndex; }
    AtspiAccessible *window() const { return m_window.get(); }
    // What Found found: the element, and its path of child indices from the window.
    GRef<AtspiAccessible> takeFound() { return std::move(m_found); }
    std::vector<int> takeFoundPath() { return std::move(m_foundPath); }

private:
    GRef<AtspiAccessible> m_window;
    int m_windowIndex;
    AtspiStateType m_onScreen;
    // Elements still to look at, the next one last, each with its path of child indices from the window.
    std::vector<std::pair<GRef<AtspiAccessible>, std::vector<int>>> m_pending;
    int m_visited = 0;
    GRef<AtspiAccessible> m_found;
    std::vector<int> m_foundPath;
};

class ReaderService
{
public:
    ReaderService(std::chrono::milliseconds budget, std::chrono::milliseconds callTimeout)
        : m_budget(budget)
        , m_callTimeout(callTimeout)
    {
    }

    void receive(AtspiReaderWire::Request request)
    {
        if (const auto *read = std::get_if<AtspiReaderWire::ReadRequest>(&request)) {
            queueRead(new ReadJob{this, read->id, read->processId,
                                  SteadyClock::now() + std::chrono::milliseconds(read->millisecondsLeft)},
                      g_idle_source_new());
        } else {
            const auto &warmUp = std::get<AtspiReaderWire::WarmUpRequest>(request);
            queueWarmUp(new WarmUp{this, warmUp.id, warmUp.processId, warmUp.findFocus}, G_PRIORITY_DEFAULT_IDLE);
        }
    }

private:
    struct ReadJob {
        ReaderService *service;
        std::uint64_t id;
        std::int64_t processId;
        Deadline deadline;
        std::chrono::milliseconds nextRetry = kFirstFocusRetry;
        // What the last look found, answered if the next one runs out of time.
        std::optional<Snapshot> earlier = std::nullopt;
    };

    struct WarmUp {
        enum class Step { Start, Read, FindFocus, Tell };
        ReaderService *service;
        std::uint64_t id;
        std::int64_t processId;
        bool findFocus;
        Step step = Step::Start;
        int reads = 0;
        bool answered = false;
        Deadline end{};
        std::optional<int> focusWindowBefore = std::nullopt; // where the focus was found before this warm-up

        // What follows once the application has answered.
        [[nodiscard]] Step afterContact() const { return findFocus ? Step::FindFocus : Step::Tell; }
    };

    void queueRead(ReadJob *job, GSource *source)
    {
        g_source_set_callback(source, &ReaderService::serveRead, job,
                              [](gpointer data) { delete static_cast<ReadJob *>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    // The focus leaves an application's window for a moment when another client grabs the keyboard: the
    // role key's own passive grab does at every press, and GTK applications and browsers then deactivate
    // their window and unflag its focused element until the grab ends. A read that lands in that moment
    // finds no focused element (3 of 105 reads at a key press, 12 ms after the deactivation), so while no
    // window of the application is active it looks again, after a short pause, until the focus is back or
    // its deadline leaves no room. An application whose active window has no focused element is answered
    // at once.
    static gboolean serveRead(gpointer data)
    {
        auto *job = static_cast<ReadJob *>(data);
        ReaderService &service = *job->service;
        Snapshot snapshot;
        bool focusAway = false;
        if (SteadyClock::now() >= job->deadline)
            snapshot.focusedElementStatus = NotAnswered; // the reader has stopped waiting
        else
            snapshot = service.read(job->processId, CallClock(job->deadline, service.m_callTimeout), &focusAway);
        if (snapshot.focusedElementStatus == NotAnswered && job->earlier)
            snapshot = std::move(*job->earlier); // a look again that ran out of time: the last complete one
        const bool lookAgain = !snapshot.hasFocusedElement && snapshot.focusedElementStatus == NoFocusedElement
                               && focusAway && SteadyClock::now() + job->nextRetry < job->deadline;
        if (!lookAgain) {
            writeAll(AtspiReaderWire::encode(AtspiReaderWire::ReadAnswer{job->id, std::move(snapshot)}));
            return G_SOURCE_REMOVE;
        }
        // Through the main loop, so that what the bus sends meanwhile is taken in.
        auto *next = new ReadJob{&service, job->id, job->processId, job->deadline,
                                 std::min(job->nextRetry * 2, kLongestFocusRetry), std::move(snapshot)};
        service.queueRead(next, g_timeout_source_new(guint(job->nextRetry.count())));
        return G_SOURCE_REMOVE;
    }

    // The job's next step, after whatever the bus has sent meanwhile (its dispatch has a higher priority), and
    // after `pause`.
    void continueWarmUp(WarmUp *job, WarmUp::Step step, std::chrono::milliseconds pause = {})
    {
        auto *next = new WarmUp(*job);
        next->step = step;
        queueWarmUp(next, G_PRIORITY_LOW, pause);
    }

    void queueWarmUp(WarmUp *job, gint priority, std::chrono::milliseconds pause = {})
    {
        GSource *source = pause.count() > 0 ? g_timeout_source_new(guint(pause.count())) : g_idle_source_new();
        g_source_set_priority(source, priority);
        g_source_set_callback(source, &ReaderService::serveWarmUp, job,
                              [](gpointer data) { delete static_cast<WarmUp *>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    // First contact costs more than one read. Against LibreOffice the read that makes it took 340 ms; the
    // application then sends a flood of events about the objects it has just made, which every client of
    // the bus receives, and a read that comes while they are still being taken in failed after 100-150
    // ms; reads after them took 7-24 ms. So the first read's calls may take as long as the warm-up has
    // left; then, each time after the events that came meanwhile (at a lower priority than their
    // dispatch), reads go on as a fn press makes them until one succeeds within half the budget: at most a
    // few, all within the warm-up's time-out. The reader is told after the events of the last one.
    static gboolean serveWarmUp(gpointer data)
    {
        auto *job = static_cast<WarmUp *>(data);
        ReaderService &service = *job->service;
        switch (job->step) {
        case WarmUp::Step::Start:
            job->answered = service.m_warmProcesses.count(job->processId) > 0;
            job->end = SteadyClock::now() + kWarmUpTimeout;
            job->focusWindowBefore = service.windowOfFocus(job->processId);
            if (job->answered || !service.ensureConnected(CallClock(job->end, kWarmUpTimeout))) {
                service.continueWarmUp(job, job->answered ? job->afterContact() : WarmUp::Step::Tell);
                return G_SOURCE_REMOVE;
            }
            [[fallthrough]];
        case WarmUp::Step::Read: {
            const bool first = job->reads == 0;
            const auto start = SteadyClock::now();
            const Snapshot snapshot =
                first ? service.read(job->processId, CallClock(job->end, kWarmUpTimeout))
                      : service.read(job->processId, CallClock(std::min(job->end, start + service.m_budget),
                                                               service.m_callTimeout));
            // A toolkit may join the bus a moment after its window shows (a new GNOME Text Editor process did,
            // after the window manager had activated the window): until the warm-up's time is out, the
            // application is looked for again rather than given up.
            if (first && snapshot.focusedElementStatus == ApplicationNotExposed
                && SteadyClock::now() + kExposureRetry < job->end) {
                service.continueWarmUp(job, WarmUp::Step::Read, kExposureRetry);
                return G_SOURCE_REMOVE;
            }
            ++job->reads;
            const bool read = snapshot.hasFocusedElement || snapshot.focusedElementStatus == NoFocusedElement;
            job->answered = job->answered || read;
            // Not on the bus, or failing however long it may take: nothing to warm.
            const bool hopeless = first && !read;
            const bool warm = !first && read && SteadyClock::now() - start <= service.m_budget / 2;
            if (hopeless || warm || job->reads >= kMaxWarmUpReads || SteadyClock::now() >= job->end) {
                if (job->answered)
                    service.m_warmProcesses.insert(job->processId);
                service.continueWarmUp(job, job->answered ? job->afterContact() : WarmUp::Step::Tell);
            } else {
                service.continueWarmUp(job, WarmUp::Step::Read);
            }
            return G_SOURCE_REMOVE;
        }
        case WarmUp::Step::FindFocus:
            if (service.findFocus(job->processId, std::min(job->end, SteadyClock::now() + service.m_budget),
                                  job->focusWindowBefore)
                && SteadyClock::now() + kFindFocusAgain < job->end)
                service.continueWarmUp(job, WarmUp::Step::FindFocus, kFindFocusAgain);
            else
                service.continueWarmUp(job, WarmUp::Step::Tell);
            return G_SOURCE_REMOVE;
        case WarmUp::Step::Tell:
            writeAll(AtspiReaderWire::encode(AtspiReaderWire::WarmUpAnswer{job->id, job->answered}));
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_REMOVE;
    }

    // The window in which the application's focused element was found last, by its index.
    std::optional<int> windowOfFocus(std::int64_t processId) const
    {
        const auto known = m_focusPaths.find(processId);
        return known == m_focusPaths.end() ? std::nullopt : std::optional(known->second.first);
    }

    // Looks for the focused element of the application as a press's read does, until `deadline`, so that the
    // press after one of its windows became active finds it where this search did: a walk the deadline cuts
    // short goes on between reads as a read's does, within the same bounds, and takes the place of one still
    // going on for another application, whose window is no longer the active one. True when the search should
    // look again later: it found no focus, or found it in the window where it was before the activation
    // (`before`), which may be the one just deactivated (GTK 4 may still flag its focus for a moment, and flags
    // no second window of the application active).
    bool findFocus(std::int64_t processId, Deadline deadline, std::optional<int> before)
    {
        if (m_walkOn && m_walkOn->processId != processId)
            m_walkOn.reset();
        const Snapshot snapshot = read(processId, CallClock(deadline, m_callTimeout));
        const bool walking = m_walkOn && m_walkOn->processId == processId;
        const std::optional<int> after = windowOfFocus(processId);
        return !walking && (snapshot.hasFocusedElement || snapshot.focusedElementStatus == NoFocusedElement)
            && (!after || after == before);
    }

    // A GTK 4 window cannot search its own tree, and the walk through it to the focused element is longer
    // than a read's budget on a loaded machine (gnome-text-editor's text view lies about 90 elements in,
    // reached after the budget at load 20): every read would start it again and stop at the same place.
    // So a walk cut short goes on between reads, a few elements at a time at a lower priority than their
    // requests, and in the next read for the same application; what it finds is where later reads look
    // first. The walk of a read for another application takes the place of an earlier one.
    void walkOn(std::int64_t processId, FocusWalk walk)
    {
        m_walkOn.emplace(WalkOn{processId, std::move(walk), SteadyClock::now() + kWalkOnTimeout});
        if (m_walkOnQueued)
            return;
        m_walkOnQueued = true;
        GSource *source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_LOW);
        g_source_set_callback(source, &ReaderService::serveWalkOn, this, nullptr);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    static gboolean serveWalkOn(gpointer data)
    {
        auto &service = *static_cast<ReaderService *>(data);
        auto &pending = service.m_walkOn;
        if (pending && SteadyClock::now() < pending->end) {
            bool failed = false;
            switch (pending->walk.walk(CallClock(pending->end, service.m_callTimeout), failed, kWalkOnElements)) {
            case FocusWalk::Outcome::Paused:
                return G_SOURCE_CONTINUE;
            case FocusWalk::Outcome::Found:
                service.m_focusPaths[pending->processId] = {pending->walk.windowIndex(),
                                                            pending->walk.takeFoundPath()};
                break;
            case FocusWalk::Outcome::Exhausted:
                break;
            }
        }
        pending.reset();
        service.m_walkOnQueued = false;
        return G_SOURCE_REMOVE;
    }

    // Connects on first use, and again later while there is no accessibility bus yet.
    bool ensureConnected(const CallClock &clock)
    {
        if (m_connected)
            return true;
        const auto now = SteadyClock::now();
        if (m_lastBusAttempt && now - *m_lastBusAttempt < kBusRetryInterval)
            return false;
        m_lastBusAttempt = now;
        // Asking for the bus first keeps libatspi from marking itself initialised without one.
        if (!clock.timeLeft() || !atspi_get_a11y_bus())
            return false;
        if (atspi_init() != 0)
            return false;
        m_connected = true;
        return true;
    }

    GRef<AtspiAccessible> findApplication(AtspiAccessible *desktop, std::int64_t processId, const CallClock &clock)
    {
        ErrorSlot error;
        if (!clock.timeLeft())
            return nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, error.reset());
        for (gint i = 0; i < count && clock.timeLeft(); ++i) {
            GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop, i, error.reset()));
            if (!app || !clock.timeLeft())
                continue;
            const guint pid = atspi_accessible_get_process_id(app.get(), error.reset());
            if (!error.failed() && std::int64_t(pid) == processId)
                return app;
        }
        return nullptr;
    }

    // The elements flagged as focused below `window` (the application's child at `windowIndex`), parents
    // before children: asked of the application in one call where it implements Collection, else the first
    // one found among the elements on screen (`onScreen`), whose path is then told in `walkedPath`; a walk
    // that the clock cuts short is left in `unfinished`. A walk through this window that an earlier read
    // for the application (`processId`) began goes on where it stopped, in this read's time, rather than
    // starting again: under load every read's walk would otherwise stop at the same place, and only the
    // pauses between reads would get further. Toolkits flag a whole chain of containers as focused, down to
    // (or short of) the text element.
    std::vector<GRef<AtspiAccessible>> findFocused(std::int64_t processId, AtspiAccessible *window, int windowIndex,
                                                   AtspiStateType onScreen, const CallClock &clock, bool &failed,
                                                   std::optional<std::vector<int>> &walkedPath,
                                                   std::optional<FocusWalk> &unfinished)
    {
        std::vector<GRef<AtspiAccessible>> focused;
        ErrorSlot error;
        if (const GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
            collection && clock.timeLeft()) {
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

        std::optional<FocusWalk> walk;
        if (m_walkOn && m_walkOn->processId == processId && m_walkOn->walk.window() == window) {
            walk.emplace(std::move(m_walkOn->walk));
            m_walkOn.reset();
        } else {
            walk.emplace(window, windowIndex, onScreen);
        }
        switch (walk->walk(clock, failed)) {
        case FocusWalk::Outcome::Found:
            focused.push_back(walk->takeFound());
            walkedPath = walk->takeFoundPath();
            break;
        case FocusWalk::Outcome::Paused:
            if (!unfinished)
                unfinished.emplace(std::move(*walk));
            break;
        case FocusWalk::Outcome::Exhausted:
            break;
        }
        return focused;
    }

    // The element at `path` below `window`, when it still has the focus.
    GRef<AtspiAccessible> focusedAt(AtspiAccessible *window, const std::vector<int> &path, const CallClock &clock)
    {
        ErrorSlot error;
        GRef<AtspiAccessible> element = newRef(window);
        for (const int index : path) {
            if (!clock.timeLeft())
                return nullptr;
            element.reset(atspi_accessible_get_child_at_index(element.get(), index, error.reset()));
            if (!element)
                return nullptr;
        }
        if (!clock.timeLeft() || !hasState(element.get(), ATSPI_STATE_FOCUSED))
            return nullptr;
        return element;
    }

    // The element whose text is read: the deepest focused element that holds text; where none does, the
    // first text element inside the deepest one (an editable one before any other), looked for breadth
    // first among the elements on screen; else the deepest focused element itself.
    GRef<AtspiAccessible> chooseTextElement(std::vector<GRef<AtspiAccessible>> focused, AtspiStateType onScreen,
                                            const CallClock &clock)
    {
        for (auto element = focused.rbegin(); element != focused.rend(); ++element) {
            if (holdsText(element->get()))
                return std::move(*element);
        }
        GRef<AtspiAccessible> deepest = std::move(focused.back());
        ErrorSlot error;
        GRef<AtspiAccessible> firstText;
        std::deque<GRef<AtspiAccessible>> pending;
        pending.push_back(newRef(deepest.get()));
        int visited = 0;
        while (!pending.empty() && visited < kMaxVisitedElements && clock.timeLeft()) {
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
            if (!clock.timeLeft())
                break;
            const gint count = atspi_accessible_get_child_count(element.get(), error.reset());
            for (gint i = 0; !error.failed() && i < std::min(count, kMaxChildrenPerElement) && clock.timeLeft();
                 ++i) {
                GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element.get(), i, error.reset()));
                if (child)
                    pending.push_back(std::move(child));
            }
        }
        return firstText ? std::move(firstText) : std::move(deepest);
    }

    // What the element holds, as far as the time lasts: its role, then its text, then its selection.
    void readFocused(AtspiAccessible *focused, const CallClock &clock, Snapshot &snapshot)
    {
        snapshot.hasFocusedElement = true;
        ErrorSlot error;
        if (!clock.timeLeft())
            return;
        snapshot.role = takeString(atspi_accessible_get_role_name(focused, error.reset()));
        const AtspiRole role = atspi_accessible_get_role(focused, error.reset());
        // A password field's content is never read, as the desktop's own screen readers don't.
        if (role == ATSPI_ROLE_PASSWORD_TEXT || !clock.timeLeft())
            return;
        const GRef<AtspiText> text(atspi_accessible_get_text_iface(focused));
        if (!text)
            return; // not a text element: no value, no selection
        const gint length = atspi_text_get_character_count(text.get(), error.reset());
        if (error.failed() || !clock.timeLeft())
            return;
        snapshot.text =
            takeString(atspi_text_get_text(text.get(), 0, std::min(length, kMaxTextCharacters), error.reset()));
        if (error.failed() || !clock.timeLeft())
            return;
        const gint selections = atspi_text_get_n_selections(text.get(), error.reset());
        if (error.failed())
            return;
        snapshot.selectedText = std::string(); // a text element with nothing selected
        if (selections > 0 && clock.timeLeft()) {
            const std::unique_ptr<AtspiRange, GFree> range(atspi_text_get_selection(text.get(), 0, error.reset()));
            if (range && !error.failed() && range->end_offset > range->start_offset && clock.timeLeft()) {
                snapshot.selectedText = takeString(
                    atspi_text_get_text(text.get(), range->start_offset, range->end_offset, error.reset()));
            }
        }
    }

    // Reads as far as the clock lets it: a reading that finds its time gone returns what it has.
    // `focusAway`, when given, tells whether no window of the application was active, before or after the
    // search, when no focused element was found.
    Snapshot read(std::int64_t processId, const CallClock &clock, bool *focusAway = nullptr)
    {
        Snapshot snapshot;
        if (!ensureConnected(clock)) {
            snapshot.focusedElementStatus = clock.expired() ? NotAnswered : NoAccessibilityService;
            return snapshot;
        }
        const GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
        if (!desktop) {
            snapshot.focusedElementStatus = NoAccessibilityService;
            return snapshot;
        }
        GRef<AtspiAccessible> app = findApplication(desktop.get(), processId, clock);
        if (!app && !clock.expired()) {
            // The registry's list may predate the application: ask again, once, without the cache.
            atspi_accessible_clear_cache(desktop.get());
            app = findApplication(desktop.get(), processId, clock);
        }
        if (!app) {
            snapshot.focusedElementStatus = clock.expired() ? NotAnswered : ApplicationNotExposed;
            return snapshot;
        }
        // States and names change without the application telling us: read them fresh.
        atspi_accessible_clear_cache(app.get());

        ErrorSlot error;
        if (!clock.timeLeft()) {
            snapshot.focusedElementStatus = NotAnswered;
            return snapshot;
        }
        const gint windowCount = atspi_accessible_get_child_count(app.get(), error.reset());
        // A timed-out call may report -1 without setting the error.
        if (error.failed() || windowCount < 0) {
            snapshot.focusedElementStatus = clock.expired() ? NotAnswered : ReadFailed;
            return snapshot;
        }
        bool failed = false;
        // Each window with its index among the application's children.
        std::vector<std::pair<GRef<AtspiAccessible>, int>> windows;
        for (gint i = 0; i < windowCount && clock.timeLeft(); ++i) {
            GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), i, error.reset()));
            failed = failed || error.failed();
            if (!window)
                continue;
            if (i == 0 && clock.timeLeft())
                snapshot.windowTitle = takeString(atspi_accessible_get_name(window.get(), error.reset()));
            windows.emplace_back(std::move(window), i);
        }

        // Where the focus was found last time, walked to directly: a GTK 4 window, which cannot search its
        // own tree, otherwise costs a walk through the elements on screen at every read.
        if (const auto known = m_focusPaths.find(processId); known != m_focusPaths.end()) {
            const auto &[windowIndex, path] = known->second;
            const auto window = std::find_if(windows.begin(), windows.end(),
                                             [index = windowIndex](const auto &w) { return w.second == index; });
            if (window != windows.end()) {
                if (GRef<AtspiAccessible> focused = focusedAt(window->first.get(), path, clock)) {
                    // A focused element without text and without children (GNOME Console's filler) is what
                    // there is: nothing below it to look for text in.
                    if (!holdsText(focused.get()) && clock.timeLeft()
                        && atspi_accessible_get_child_count(focused.get(), error.reset()) != 0) {
                        const AtspiStateType onScreen = onScreenState(window->first.get(), clock);
                        std::vector<GRef<AtspiAccessible>> chain;
                        chain.push_back(std::move(focused));
                        focused = chooseTextElement(std::move(chain), onScreen, clock);
                    }
                    readFocused(focused.get(), clock, snapshot);
                    return snapshot;
                }
            }
            // A read whose time ran out on the way tells nothing of the path: it stays for the next read
            // (forgotten, under load every read would start the walk again).
            if (clock.expired()) {
                snapshot.focusedElementStatus = NotAnswered;
                return snapshot;
            }
            m_focusPaths.erase(known);
        }

        // The active window holds the focus; the others are asked only when it has none.
        const auto isActive = [&clock](const auto &w) {
            return clock.timeLeft() && hasState(w.first.get(), ATSPI_STATE_ACTIVE);
        };
        const auto firstInactive = std::stable_partition(windows.begin(), windows.end(), isActive);
        const bool activeWindow = firstInactive != windows.begin();
        // Without one (GTK 4 flags no second window of an application active), the newest window, last among
        // the application's children, is the likeliest to hold it.
        if (!activeWindow)
            std::reverse(windows.begin(), windows.end());

        // A walk still going on for this application is still wanted.
        if (m_walkOn && m_walkOn->processId == processId)
            m_walkOn->end = SteadyClock::now() + kWalkOnTimeout;
        std::optional<FocusWalk> unfinished;
        for (const auto &[window, windowIndex] : windows) {
            if (!clock.timeLeft())
                break;
            const AtspiStateType onScreen = onScreenState(window.get(), clock);
            std::optional<std::vector<int>> walkedPath;
            if (auto focused = findFocused(processId, window.get(), windowIndex, onScreen, clock, failed, walkedPath,
                                           unfinished);
                !focused.empty()) {
                if (walkedPath) {
                    m_focusPaths[processId] = {windowIndex, std::move(*walkedPath)};
                    if (m_walkOn && m_walkOn->processId == processId)
                        m_walkOn.reset();
                }
                const GRef<AtspiAccessible> element = chooseTextElement(std::move(focused), onScreen, clock);
                readFocused(element.get(), clock, snapshot);
                return snapshot;
            }
        }
        if (unfinished)
            walkOn(processId, std::move(*unfinished));
        if (clock.expired())
            snapshot.focusedElementStatus = NotAnswered;
        else if (failed)
            snapshot.focusedElementStatus = ReadFailed;
        // The focus may have left during the search, after the window was seen active: asked again, not
        // answered from what the search cached.
        if (focusAway) {
            *focusAway = !activeWindow || std::none_of(windows.begin(), windows.end(), [&isActive](const auto &w) {
                atspi_accessible_clear_cache(w.first.get());
                return isActive(w);
            });
        }
        return snapshot;
    }

    std::chrono::milliseconds m_budget;
    std::chrono::milliseconds m_callTimeout;
    bool m_connected = false;
    std::optional<SteadyClock::time_point> m_lastBusAttempt;
    std::set<std::int64_t> m_warmProcesses;
    // Per application that cannot search its own tree: the window and the path of child indices below it
    // where its focused element was found last.
    std::map<std::int64_t, std::pair<int, std::vector<int>>> m_focusPaths;
    struct WalkOn {
        std::int64_t processId;
        FocusWalk walk;
        Deadline end;
    };
    std::optional<WalkOn> m_walkOn;
    bool m_walkOnQueued = false;
};

struct Input {
    ReaderService *service;
    GMainLoop *loop;
    std::string received;
};

gboolean readInput(gint fd, GIOCondition, gpointer data)
{
    auto *input = static_cast<Input *>(data);
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return G_SOURCE_CONTINUE;
    if (n <= 0) {
        g_main_loop_quit(input->loop); // the reader has ended
        return G_SOURCE_REMOVE;
    }
    input->received.append(buffer, std::size_t(n));
    while (auto request = AtspiReaderWire::takeRequest(input->received))
        input->service->receive(*request);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv)
{
    // Ends with the reader's process, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 3)
        return 2;
    const std::chrono::milliseconds budget(std::atol(argv[1]));
    const std::chrono::milliseconds callTimeout(std::atol(argv[2]));
    if (budget.count() <= 0 || callTimeout.count() <= 0)
        return 2;
    ReaderService service(budget, callTimeout);
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    Input input{&service, loop, {}};
    g_unix_fd_add(STDIN_FILENO, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), &readInput, &input);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}
