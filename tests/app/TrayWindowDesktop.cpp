#include "app/KestrinApp.h"
#include "app/StatusTrayIcon.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "core/TranscriptionHistory.h"
#include "state/AppState.h"
#include "ui/tray/MenuBarViewModel.h"

#include "FakeClock.h"
#include "FakeKeyboardTap.h"
#include "FakeMicrophone.h"
#include "FakeSpeechEngine.h"
#include "IsolatedAppEnvironment.h"
#include "QuickItems.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The tray window as a user sees it on a real X server: its states, where it opens with and without a tray
// host, and screenshots of each.
class TrayWindowDesktopTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    FakeClock m_clock;
    FakeKeyboardTap m_keyboardTap;
    FakeSpeechEngine m_speechEngine;
    std::unique_ptr<KestrinApp> m_app;

    QQuickWindow *openTrayWindow()
    {
        m_app->openMenuBarWindow();
        QQuickWindow *window = m_app->menuBarWindow();
        if (window && !QTest::qWaitForWindowExposed(window, 30000))
            return nullptr;
        return window;
    }

    void shoot(QQuickWindow *window, const QString &name)
    {
        // Let bindings, layouts and the scene graph catch up with the last change before the picture.
        QTest::qWait(0);
        QVERIFY(QTest::qWaitFor([window] { return !window->grabWindow().isNull(); }, 30000));
        QVERIFY(window->grabWindow().save(screenshotFolder() + u"/"_s + name));
    }

    static void verifyOnScreen(QQuickWindow *window)
    {
        const QRect available = window->screen()->availableGeometry();
        QVERIFY2(available.contains(window->geometry()),
                 qPrintable(u"%1,%2 %3x%4"_s.arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height())));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_env.emplace();
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, true);
        AppEnvironment env = isolatedAppEnvironment(*m_env, m_clock);
        env.keyboardTap = &m_keyboardTap;
        env.speechEngine = &m_speechEngine;
        env.makeMicrophone = [] { return std::make_unique<FakeMicrophone>(); };
        m_app = std::make_unique<KestrinApp>(env);
    }
    void cleanupTestCase()
    {
        m_app.reset();
        m_env.reset();
    }

    // Without a tray host the main view's button opens the window at the cursor, inside the screen. The
    // speech model is missing at first: the status row says so, and "Try Again" loads it.
    void statesWithoutATrayHost()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!m_app->trayAvailable()); // the main view shows its own way to the tray window
        AppState &state = m_app->appState();
        state.setStatus(AppStatus::idle);
        QCursor::setPos(5, 5);
        QQuickWindow *window = openTrayWindow();
        QVERIFY(window);
        QCOMPARE(window->width(), 320);
        verifyOnScreen(window);

        // The model download under way, then failed.
        m_speechEngine.setModelLocation({u"ggml-large-v3-turbo-q8_0.bin"_s,
                                         QUrl(u"https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q8_0.bin"_s),
                                         m_env->path(u"cache/quorvel/models/ggml-large-v3-turbo-q8_0.bin"_s)});
        m_speechEngine.setDownloadProgress({{412'000'000, 874'188'075}});
        m_speechEngine.failCreation(u"Model download failed: Host huggingface.co not found"_s);
        m_speechEngine.hold();
        bool loaded = false;
        QCoro::connect(state.loadLocalModel(), &state, [&] { loaded = true; });
        QCOMPARE(m_app->menuBar().statusHint(), u"Downloading speech model... 47%"_s);
        shoot(window, u"tray-loading-model.png"_s);
        m_speechEngine.release();
        QTRY_VERIFY_WITH_TIMEOUT(loaded, 30000);
        QVERIFY(!m_app->menuBar().modelProblem().isEmpty());
        QCOMPARE(m_app->menuBar().statusTitle(), u"No speech model"_s); // never "Ready" here
        QQuickItem *retry = findQuickItem(window->contentItem(), u"modelRetry"_s);
        QVERIFY(retry && retry->isVisible());
        verifyOnScreen(window);
        shoot(window, u"tray-model-missing.png"_s);

        // "Try Again" with the network back.
        m_speechEngine.failCreation({});
        m_speechEngine.setDownloadProgress({});
        QMetaObject::invokeMethod(retry, "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(state.localWhisperSTT().isReady() && state.status() == AppStatus::idle, 30000);
        QCOMPARE(m_app->menuBar().statusTitle(), u"Ready"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!retry->isVisible(), 30000);
        shoot(window, u"tray-empty.png"_s);

        QList<Transcription> items;
        const QStringList texts{u"Send the quarterly numbers to Dana before Friday, and copy the finance team."_s,
                                u"Short note."_s,
                                u"This one is long enough to need more than two lines in the narrow tray window, so its "
                                "end is cut off with an ellipsis while a click still copies the whole text."_s};
        for (int i = 0; i < 12; ++i)
            items.append(Transcription{QUuid::createUuid(), texts[i % 3], std::nullopt, m_clock.now().addSecs(-95 * i),
                                       1.5 + i, u"regex"_s, std::nullopt});
        state.history().setItems(items);
        QCOMPARE(m_app->menuBar().transcriptions()->rowCount(), 10);
        QVERIFY(window->height() <= 768);
        verifyOnScreen(window);
        shoot(window, u"tray-idle-ten-rows.png"_s);

        state.setStatus(AppStatus::recording);
        shoot(window, u"tray-recording.png"_s);
        state.setStatus(AppStatus::transcribing);
        shoot(window, u"tray-transcribing.png"_s);
        state.setStatus(AppStatus::idle);

        // The Workbench is one command away, and its shortcut works here too.
        QQuickItem *workbench = findQuickItem(window->contentItem(), u"openWorkbench"_s);
        QVERIFY(workbench && workbench->isVisible());
        QMetaObject::invokeMethod(workbench, "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(m_app->workbenchWindow() && m_app->workbenchWindow()->isVisible(), 30000);
        QVERIFY(!window->isVisible());
        m_app->workbenchWindow()->hide();
        // The tray window hides when it loses the focus, and on a loaded display the Workbench going away can
        // take the focus from it for a moment: the keys go to it again once it is back in front.
        const auto shortcutOpensWorkbench = [&] {
            if (m_app->workbenchWindow()->isVisible())
                return true;
            if (!window->isVisible()) {
                window = openTrayWindow();
                if (!window)
                    return false;
            }
            if (!window->isActive()) {
                window->requestActivate();
                return false;
            }
            QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
            return m_app->workbenchWindow()->isVisible();
        };
        QVERIFY(QTest::qWaitFor(shortcutOpensWorkbench, 30000));
        m_app->workbenchWindow()->hide();
        window->hide();
    }

    // With a tray host on the screen the window opens against the tray icon, inside the screen.
    void opensAgainstTheTrayIcon()
    {
        QProcess trayer;
        trayer.setProgram(u"trayer"_s);
        trayer.setArguments({u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                             u"--height"_s, u"24"_s, u"--SetDockType"_s, u"true"_s});
        trayer.start();
        QVERIFY(trayer.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30000));
        m_app->showScenes();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow(), 30000));
        StatusTrayIcon *tray = m_app->trayIcon();
        QVERIFY(tray);
        // The icon docks once the host has embedded it.
        QVERIFY(QTest::qWaitFor([tray] { return tray->isAvailable() && tray->geometry().isValid() && !tray->geometry().isEmpty(); }, 30000));
        m_app->refreshTrayAvailability();
        QVERIFY(m_app->trayAvailable());
        const QRect icon = tray->geometry();
        QQuickWindow *window = openTrayWindow();
        QVERIFY(window);
        verifyOnScreen(window);
        // Right below the icon, overlapping it horizontally.
        QCOMPARE(window->y(), qMax(icon.bottom() + 1, window->screen()->availableGeometry().top()));
        QVERIFY(window->geometry().left() <= icon.right() && window->geometry().right() >= icon.left());
        shoot(window, u"tray-window-under-icon.png"_s);
        QVERIFY(tray->contextMenu());
        QCOMPARE(tray->contextMenu()->actions().first()->text(), u"Open Quorvel"_s);
        QCOMPARE(tray->contextMenu()->actions().last()->text(), u"Quit Quorvel"_s);
        // The right-click menu opens the Workbench.
        QAction *workbench = nullptr;
        for (QAction *action : tray->contextMenu()->actions())
            workbench = action->text() == u"STT Workbench"_s ? action : workbench;
        QVERIFY(workbench);
        QCOMPARE(workbench->shortcut(), QKeySequence(u"Ctrl+Shift+D"_s));
        workbench->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->workbenchWindow() && m_app->workbenchWindow()->isVisible(), 30000);
        m_app->workbenchWindow()->hide();
        window->hide();
        trayer.terminate();
        QVERIFY(trayer.waitForFinished(30000));
    }
};

QTEST_MAIN(TrayWindowDesktopTest)
#include "TrayWindowDesktop.moc"
