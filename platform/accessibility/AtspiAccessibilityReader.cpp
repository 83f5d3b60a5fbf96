#include "platform/accessibility/AtspiAccessibilityReader.h"

#include "platform/FileDescriptor.h"
#include "platform/Logging.h"
#include "platform/accessibility/AtspiReaderWire.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

QUORVEL_LOGGING_CATEGORY(lcAccessibilityReader, "AccessibilityReader")

namespace {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

const char *const kHelperName = "quorvel-accessibility-reader";

// The helper's program: the one installed beside this program, else the one of this build.
QString defaultHelperPath()
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + QLatin1String(kHelperName);
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(QUORVEL_ACCESSIBILITY_HELPER);
}

AccessibilitySnapshot toSnapshot(const AtspiReaderWire::Snapshot &wire)
{
    const auto text = [](const std::optional<std::string> &value) -> std::optional<QString> {
        if (!value)
            return std::nullopt;
        return QString::fromStdString(*value);
    };
    AccessibilitySnapshot snapshot;
    snapshot.windowTitle = text(wire.windowTitle);
    if (wire.hasFocusedElement)
        snapshot.focusedElement = AccessibilitySnapshot::FocusedElement{text(wire.role), text(wire.text),
                                                                        text(wire.selectedText)};
    snapshot.focusedElementStatus = wire.focusedElementStatus;
    return snapshot;
}

AccessibilitySnapshot withStatus(int status)
{
    AccessibilitySnapshot snapshot;
    snapshot.focusedElementStatus = status;
    return snapshot;
}

} // namespace

// One run of the helper process: its socket, the thread that takes its answers, and the requests still
// waiting for one. Ends when the process dies; the reader then starts another at its next request.
class HelperRun
{
public:
    // None when the program could not be started.
    static std::shared_ptr<HelperRun> start(const QString &program, std::chrono::milliseconds budget,
                                            std::chrono::milliseconds callTimeout)
    {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
            return nullptr;
        FileDescriptor ours(sockets[0]);
        const FileDescriptor helpers(sockets[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, helpers.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, helpers.get(), STDOUT_FILENO);
        const QByteArray path = program.toLocal8Bit();
        const std::string budgetMs = std::to_string(budget.count());
        const std::string callTimeoutMs = std::to_string(callTimeout.count());
        char *const arguments[] = {const_cast<char *>(kHelperName), const_cast<char *>(budgetMs.c_str()),
                                   const_cast<char *>(callTimeoutMs.c_str()), nullptr};
        pid_t pid = 0;
        const int error = posix_spawn(&pid, path.constData(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            qCWarning(lcAccessibilityReader, "Could not start %s: %s", path.constData(), strerror(error));
            return nullptr;
        }
        std::shared_ptr<HelperRun> run(new HelperRun(std::move(ours), pid));
        run->m_listener = std::thread([run = run.get()] { run->listen(); });
        return run;
    }

    ~HelperRun()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_reaped)
                ::kill(m_pid, SIGKILL); // ours, and not yet reaped: the process id is still its own
        }
        m_listener.join();
    }

    [[nodiscard]] bool alive()
    {
        const std::lock_guard lock(m_mutex);
        return !m_reaped;
    }
    [[nodiscard]] qint64 processId() const { return m_pid; }

    // The answer to a read, by the deadline; none once the deadline has passed or the helper died.
    AccessibilitySnapshot read(qint64 processId, Deadline deadline, Deadline helperDeadline)
    {
        std::future<AtspiReaderWire::Snapshot> answer;
        std::uint64_t id = 0;
        {
            const std::lock_guard lock(m_mutex);
            if (m_reaped)
                return withStatus(AccessibilitySnapshot::NotAnswered);
            id = ++m_lastId;
            answer = m_reads[id].get_future();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(helperDeadline - SteadyClock::now());
            send(AtspiReaderWire::encode(AtspiReaderWire::ReadRequest{id, processId, std::max<qint64>(1, left.count())}));
        }
        if (answer.wait_until(deadline) == std::future_status::ready) {
            try {
                return toSnapshot(answer.get());
            } catch (const std::future_error &) {
                return withStatus(AccessibilitySnapshot::NotAnswered); // the helper died
            }
        }
        const std::lock_guard lock(m_mutex);
        m_reads.erase(id); // a late answer goes nowhere
        return withStatus(AccessibilitySnapshot::NotAnswered);
    }

    // False when the helper has died. With `findFocus`, the helper looks for the focused element too.
    bool warmUp(qint64 processId, std::function<void(bool)> done, bool findFocus)
    {
        const std::lock_guard lock(m_mutex);
        if (m_reaped)
            return false;
        const std::uint64_t id = ++m_lastId;
        m_warmUps.emplace(id, PendingWarmUp{std::move(done), SteadyClock::now() + AtspiAccessibilityReader::kWarmUpTimeout});
        send(AtspiReaderWire::encode(AtspiReaderWire::WarmUpRequest{id, processId, findFocus}));
        const std::uint64_t one = 1;
        (void)::write(m_wake.get(), &one, sizeof one); // the listener waits with the new deadline in view
        return true;
    }

private:
    HelperRun(FileDescriptor socket, pid_t pid)
        : m_socket(std::move(socket))
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_pid(pid)
    {
    }

    // With the mutex held. A helper that has died is noticed by the listener.
    void send(const std::string &message)
    {
        std::size_t sent = 0;
        while (sent < message.size()) {
            const ssize_t n = ::send(m_socket.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }

    // A warm-up's time-out holds here too: a libatspi call can outlast the time-out it was given (it polls
    // again for the whole time-out whenever another message arrives meanwhile), and the warm-up is told
    // then that the application did not answer, while the helper finishes the call.
    void tellOverdueWarmUps()
    {
        std::vector<std::function<void(bool)>> overdue;
        {
            const std::lock_guard lock(m_mutex);
            const auto now = SteadyClock::now();
            for (auto warmUp = m_warmUps.begin(); warmUp != m_warmUps.end();) {
                if (warmUp->second.deadline <= now) {
                    overdue.push_back(std::move(warmUp->second.done));
                    warmUp = m_warmUps.erase(warmUp);
                } else {
                    ++warmUp;
                }
            }
        }
        for (auto &done : overdue) {
            if (done)
                done(false);
        }
    }

    // How long the listener may wait for the helper before a warm-up is overdue; -1: as long as it takes.
    int pollTimeoutMs()
    {
        const std::lock_guard lock(m_mutex);
        std::optional<Deadline> earliest;
        for (const auto &[id, warmUp] : m_warmUps)
            earliest = earliest ? std::min(*earliest, warmUp.deadline) : warmUp.deadline;
        if (!earliest)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - SteadyClock::now());
        return int(std::max<qint64>(0, left.count()));
    }

    void listen()
    {
        std::string received;
        char buffer[16384];
        for (;;) {
            pollfd fds[2] = {{m_socket.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, pollTimeoutMs());
            if (ready < 0 && errno == EINTR)
                continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)::read(m_wake.get(), &count, sizeof count);
            }
            tellOverdueWarmUps();
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            received.append(buffer, std::size_t(n));
            while (auto answer = AtspiReaderWire::takeAnswer(received))
                deliver(std::move(*answer));
        }
        // The helper has ended: its socket closes only with it.
        std::map<std::uint64_t, PendingWarmUp> warmUps;
        {
            const std::lock_guard lock(m_mutex);
            ::waitpid(m_pid, nullptr, 0);
            m_reaped = true;
            m_reads.clear(); // their callers get a broken promise
            warmUps.swap(m_warmUps);
        }
        for (auto &[id, warmUp] : warmUps) {
            if (warmUp.done)
                warmUp.done(false);
        }
    }

    void deliver(AtspiReaderWire::Answer answer)
    {
        std::function<void(bool)> done;
        bool answered = false;
        {
            const std::lock_guard lock(m_mutex);
            if (auto *read = std::get_if<AtspiReaderWire::ReadAnswer>(&answer)) {
                if (const auto waiting = m_reads.find(read->id); waiting != m_reads.end()) {
                    waiting->second.set_value(std::move(read->snapshot));
                    m_reads.erase(waiting);
                }
                return;
            }
            const auto &warmUp = std::get<AtspiReaderWire::WarmUpAnswer>(answer);
            if (const auto waiting = m_warmUps.find(warmUp.id); waiting != m_warmUps.end()) {
                done = std::move(waiting->second.done);
                m_warmUps.erase(waiting);
            }
            answered = warmUp.answered;
        }
        if (done)
            done(answered);
    }

    const FileDescriptor m_socket;
    const FileDescriptor m_wake; // wakes the listener when a warm-up's deadline is added
    const pid_t m_pid;
    std::thread m_listener;
    std::mutex m_mutex; // guards what follows
    bool m_reaped = false;
    std::uint64_t m_lastId = 0;
    std::map<std::uint64_t, std::promise<AtspiReaderWire::Snapshot>> m_reads;
    struct PendingWarmUp {
        std::function<void(bool)> done;
        Deadline deadline;
    };
    std::map<std::uint64_t, PendingWarmUp> m_warmUps;
};

// The helper as the reader sees it: the current run, and a new one when that has died.
class AtspiAccessibilityReader::Helper
{
public:
    Helper(QString program, std::chrono::milliseconds budget, std::chrono::milliseconds callTimeout)
        : m_program(std::move(program))
        , m_budget(budget)
        , m_callTimeout(callTimeout)
    {
    }

    // The running helper, started if none runs.
    std::shared_ptr<HelperRun> run()
    {
        const std::lock_guard lock(m_mutex);
        if (!m_run || !m_run->alive())
            m_run = HelperRun::start(m_program, m_budget, m_callTimeout);
        return m_run;
    }

    std::optional<qint64> processId()
    {
        const std::lock_guard lock(m_mutex);
        if (m_run && m_run->alive())
            return m_run->processId();
        return std::nullopt;
    }

private:
    const QString m_program;
    const std::chrono::milliseconds m_budget;
    const std::chrono::milliseconds m_callTimeout;
    std::mutex m_mutex;
    std::shared_ptr<HelperRun> m_run;
};

AtspiAccessibilityReader::AtspiAccessibilityReader(std::chrono::milliseconds budget,
                                                   std::chrono::milliseconds callTimeout, QString helperPath)
    : m_helper(std::make_shared<Helper>(helperPath.isEmpty() ? defaultHelperPath() : helperPath, budget, callTimeout))
    , m_warmUpHelper(std::make_shared<Helper>(helperPath.isEmpty() ? defaultHelperPath() : helperPath, budget,
                                              callTimeout))
    , m_budget(budget)
{
    (void)m_helper->run(); // started now, so that the first press does not wait for it
}

AtspiAccessibilityReader::~AtspiAccessibilityReader() = default;

std::optional<qint64> AtspiAccessibilityReader::helperProcessId() const
{
    return m_helper->processId();
}

void AtspiAccessibilityReader::warmUp(qint64 processId, std::function<void(bool)> done)
{
    if (processId == QCoreApplication::applicationPid()) {
        if (done)
            done(false); // nothing to make contact with
        return;
    }
    // The slow first contact (the application building what it exposes: GNOME Console took 1150 ms,
    // Firefox 240-390 ms) is made by a helper of its own, so that the reading helper answers a read
    // within the read's deadline meanwhile. The reading helper then makes its own contact with the
    // application that answered, which is quick by then, and looks for the focused element of the window
    // just activated: a GTK 4 window cannot search its own tree, and the walk to its focus is longer than a
    // press's budget on a loaded machine. An application already warm gets that search alone, as a new
    // window of it has a focus whose path the reading helper has not seen.
    std::weak_ptr<Helper> reading = m_helper;
    auto thenReader = [reading, processId, done = std::move(done)](bool answered) mutable {
        const auto helper = reading.lock();
        const auto run = helper && answered ? helper->run() : nullptr;
        if (run && run->warmUp(processId, done, true))
            return;
        if (done)
            done(answered);
    };
    if (const auto run = m_warmUpHelper->run(); run && run->warmUp(processId, thenReader, false))
        return;
    thenReader(false);
}

AccessibilitySnapshot AtspiAccessibilityReader::readApplication(qint64 processId)
{
    // This process answers accessibility calls on the GUI thread, which is the one waiting here: asking
    // itself could only run into the time-out.
    if (processId == QCoreApplication::applicationPid())
        return withStatus(AccessibilitySnapshot::ApplicationNotExposed);
    const Deadline deadline = SteadyClock::now() + m_budget;
    const auto run = m_helper->run();
    if (!run)
        return withStatus(AccessibilitySnapshot::NoAccessibilityService);
    // The helper stops reading a little before the deadline, so that what it has read still arrives.
    return run->read(processId, deadline, deadline - m_budget / 8);
}
