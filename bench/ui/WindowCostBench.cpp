// The CPU the windows take to draw, with whatever renderer Qt picks here (under Xvfb: Mesa's llvmpipe):
// the main window idle for 10 s while the clock ticks, while the background eases between hours, while the
// window is resized, and on the Recordings tab whose cards blur the background; then the overlay's frames
// while it springs in. CPU is the process's (every thread, the render thread included), per second of
// wall time, as a share of one core.
#include "app/KestrinApp.h"
#include "state/AppState.h"
#include "ui/main/TimeOfDay.h"
#include "ui/overlay/QuickOverlayWindow.h"

#include "DictationHarness.h"
#include "FakeClock.h"
#include "FakeCloudPeers.h"
#include "FakeDesktopParts.h"
#include "FakeMeetingAudio.h"
#include "IsolatedAppEnvironment.h"
#include "QuickItems.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Frames drawn and the render thread's time per frame, from the synchronisation to the swap (where a
// software rasterizer does its work).
class FrameMeter
{
public:
    explicit FrameMeter(QQuickWindow *window)
    {
        m_before = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [this] {
            std::lock_guard lock(m_mutex);
            m_started.start();
        }, Qt::DirectConnection);
        m_after = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            std::lock_guard lock(m_mutex);
            if (m_started.isValid())
                m_renderMs.push_back(m_started.nsecsElapsed() / 1e6);
        }, Qt::DirectConnection);
    }
    ~FrameMeter()
    {
        QObject::disconnect(m_before);
        QObject::disconnect(m_after);
        std::lock_guard lock(m_mutex); // a frame under way ends first
    }
    FrameMeter(const FrameMeter &) = delete;
    FrameMeter &operator=(const FrameMeter &) = delete;

    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_renderMs.clear();
    }
    std::vector<double> frames()
    {
        std::lock_guard lock(m_mutex);
        return m_renderMs;
    }

private:
    QMetaObject::Connection m_before;
    QMetaObject::Connection m_after;
    std::mutex m_mutex;
    QElapsedTimer m_started;
    std::vector<double> m_renderMs;
};

// Runs `step` every `intervalMs` for `seconds` and prints the CPU and the frames of that time.
void measure(const char *what, QQuickWindow *window, double seconds, int intervalMs, const std::function<void(int)> &step)
{
    FrameMeter meter(window);
    QTest::qWait(300);
    meter.reset();
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    int n = 0;
    QTimer timer;
    timer.setInterval(intervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&] { step(n++); });
    timer.start();
    while (wall.elapsed() < seconds * 1000)
        QTest::qWait(20);
    timer.stop();
    const double cpu = processCpuSeconds() - cpuBefore;
    std::vector<double> frames = meter.frames();
    std::sort(frames.begin(), frames.end());
    const double median = frames.empty() ? 0 : frames[frames.size() / 2];
    const double worst = frames.empty() ? 0 : frames.back();
    std::printf("%-44s CPU %5.1f %% of a core  frames %4zu  render median %5.2f ms  max %5.2f ms\n", what,
                100.0 * cpu / (wall.elapsed() / 1000.0), frames.size(), median, worst);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    std::printf("Qt Quick graphics API %d (1 software, 3 OpenGL)\n", int(QQuickWindow::graphicsApi()));
    {
        TestEnvironment environment;
        FakeCloudPeers cloud;
        FakeSystemAudio systemAudio;
        FakeAudioMerger merger;
        FakeDesktopParts road;
        FakeClock clock(QDateTime(QDate(2026, 1, 5), QTime(13, 0), Qt::UTC));
        environment.userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        AppEnvironment env = isolatedAppEnvironment(environment, clock);
        env.makeSystemAudioCapture = systemAudio.factory();
        road.wire(env);
        env.audioMerger = &merger;
        KestrinApp app(env);
        bool setUp = false;
        QObject::connect(&app, &KestrinApp::setUpFinished, [&setUp] { setUp = true; });
        app.showScenes();
        QQuickWindow *window = app.mainWindow();
        if (!window || !QTest::qWaitForWindowExposed(window))
            return 1;
        if (!QTest::qWaitFor([&] { clock.advance(250ms); return setUp; }, 30000))
            return 1;
        window->resize(1100, 700);
        QTest::qWait(500);

        // The clock as it runs: one tick a second.
        measure("main window idle, 10 s", window, 10, 1000, [&](int) { clock.advance(1s); });
        TimeOfDayModel *time = app.timeOfDay();
        measure("background easing, a new hour every 0.5 s", window, 5, 500,
                [&](int i) { time->setOverrideHour(i % 2 ? 22.0 : 13.0); });
        time->followClock();
        measure("window resize, a new size every 50 ms", window, 5, 50,
                [&](int i) { window->resize(1100 - (i % 20) * 10, 700 - (i % 20) * 5); });
        window->resize(1100, 700);

        AppState &state = app.appState();
        state.setMeetingTranscriptText(u"Speaker A: Let's ship the main window today.\nSpeaker B: Agreed."_s);
        QQuickItem *root = window->contentItem();
        if (!clickQuickItem(window, findQuickItem(root, u"tab-Recordings"_s), 30000))
            return 1;
        QTest::qWait(500);
        measure("Recordings tab idle (blurred card), 10 s", window, 10, 1000, [&](int) { clock.advance(1s); });
        measure("Recordings tab, background easing", window, 5, 500,
                [&](int i) { time->setOverrideHour(i % 2 ? 22.0 : 13.0); });
        time->followClock();
    }

    // The overlay, shown by a dictation: its frames while the capsule springs in.
    {
        QuickOverlayWindow *overlay = nullptr;
        DictationHarness h([&overlay](AppEnvironment &env) {
            env.makeOverlayWindow = [&overlay]() -> std::unique_ptr<OverlayWindow> {
                auto window = std::make_unique<QuickOverlayWindow>();
                overlay = window.get();
                return window;
            };
        });
        h.loadModel();
        h.pressFn();
        h.advance(50ms);
        if (!overlay || !overlay->window())
            return 2;
        FrameMeter meter(overlay->window());
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(600);
        const double cpu = processCpuSeconds() - cpuBefore;
        std::vector<double> frames = meter.frames();
        if (frames.empty())
            return 3;
        // The first frame compiles the shaders; the rest are the spring's.
        const double first = frames.front();
        frames.erase(frames.begin());
        std::sort(frames.begin(), frames.end());
        std::printf("overlay springing in (0.6 s)                 CPU %5.1f %% of a core  frames %4zu  first %5.1f ms, "
                    "then median %5.2f ms  max %5.2f ms\n",
                    100.0 * cpu / (wall.elapsed() / 1000.0), frames.size() + 1, first,
                    frames.empty() ? 0 : frames[frames.size() / 2], frames.empty() ? 0 : frames.back());
        h.state->cancelRecording();
    }
    return 0;
}
