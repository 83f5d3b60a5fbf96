// The main window as a user meets it, on fakes of every peer: signing in and out through the account
// card, the cloud switch following the account, the history card paging, and pictures of the window at
// four hours of the day and in each of its states, on a screen of 1366×768.
#include "app/KestrinApp.h"
#include "services/SupabaseManager.h"
#include "state/AppState.h"
#include "ui/main/FolderNoticeModel.h"
#include "ui/main/TimeOfDay.h"

#include "FakeClock.h"
#include "FakeCloudPeers.h"
#include "FakeDesktopLauncher.h"
#include "FakeMeetingAudio.h"
#include "FakeDesktopParts.h"
#include "IsolatedAppEnvironment.h"
#include "QuickItems.h"
#include "SettledLook.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
constexpr int kWaitMs = 30000;
const QString kEmail = u"ada@example.com"_s;
const QString kPassword = u"correct horse"_s;
} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<FakeClock> m_clock;
    std::optional<FakeCloudPeers> m_cloud;
    FakeDesktopLauncher m_desktop;
    std::optional<FakeSystemAudio> m_systemAudio;
    std::optional<FakeAudioMerger> m_merger;
    FakeDesktopParts m_road; // the dictation road's desktop
    std::unique_ptr<KestrinApp> m_app;

    QQuickWindow *window() const { return m_app->mainWindow(); }
    QQuickItem *item(const QString &name) const
    {
        // Popups live on the window's overlay, beside the content: search from the root.
        QQuickItem *root = window()->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        return findQuickItem(root, name);
    }
    bool click(const QString &name) { return clickQuickItem(window(), item(name), kWaitMs); }
    QString textOf(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible() ? found->property("text").toString() : QString();
    }

    // Opens the main window at a local hour (the zone is UTC) and runs the set-up to its end; or, not yet
    // `onboarded`, opens it on the onboarding.
    void start(int hour, int minute = 0, const std::function<void(AppEnvironment &)> &session = {},
               bool onboarded = true)
    {
        m_clock.emplace(QDateTime(QDate(2026, 1, 5), QTime(hour, minute), Qt::UTC));
        m_env->userDefaults().setValue(u"hasCompletedOnboarding"_s, onboarded);
        AppEnvironment env = isolatedAppEnvironment(*m_env, *m_clock);
        env.desktop = &m_desktop;
        env.makeSystemAudioCapture = m_systemAudio->factory();
        m_road.wire(env);
        env.audioMerger = &*m_merger;
        env.makeAuthClient = fileBackedAuthClients(*m_clock, m_env->path(u"session.json"_s));
        if (session)
            session(env);
        m_app = std::make_unique<KestrinApp>(env);
        QSignalSpy finished(m_app.get(), &KestrinApp::setUpFinished);
        m_app->showScenes();
        QVERIFY(window());
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        if (!onboarded)
            return;
        // The start-up waits 3 s (virtual) for the local LLM server; the clock stays on its minute.
        QVERIFY(QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            return !finished.isEmpty();
        }, kWaitMs));
    }

    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

    void signInThroughTheCard()
    {
        QVERIFY(click(u"accountButton"_s));
        QVERIFY(click(u"emailField"_s));
        typeText(kEmail);
        QVERIFY(click(u"passwordField"_s));
        typeText(kPassword);
        QVERIFY(item(u"submitButton"_s)->isEnabled());
        QVERIFY(click(u"submitButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->appState().supabase().session().has_value(), kWaitMs);
    }

    // The keys the Keyboard Shortcut card lists, in order.
    QStringList shortcutKeys() const
    {
        QStringList keys;
        const QList<QQuickItem *> lines = findQuickItems(window()->contentItem(), u"shortcutLine"_s);
        for (const QQuickItem *line : lines) {
            if (line->isVisible())
                keys.append(line->property("key").toString());
        }
        return keys;
    }

    void shoot(const QString &name)
    {
        // Bindings, loaders and the canvas have settled.
        const QImage picture = settledLook([this] { return window()->grabWindow(); });
        QVERIFY2(!picture.isNull(), "the window never came to rest");
        QVERIFY(picture.save(screenshotFolder() + u"/main-"_s + name + u".png"_s));
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_cloud.emplace();
        m_cloud->auth.addUser(kEmail, kPassword);
        m_cloud->backend.setBalanceUnits(12345);
        m_desktop = FakeDesktopLauncher();
        m_systemAudio.emplace();
        m_merger.emplace();
    }
    void cleanup()
    {
        m_app.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_cloud.reset();
        m_merger.reset();
        m_systemAudio.reset();
        m_clock.reset();
        m_env.reset();
    }

    // The window never opens larger than the screen's free area.
    void windowFitsTheScreen()
    {
        start(8);
        const QRect available = window()->screen()->availableGeometry();
        QVERIFY2(available.contains(window()->geometry()), qPrintable(u"%1x%2"_s.arg(window()->width()).arg(window()->height())));
    }

    // At its minimum size (800 × 560, below which it cannot be made) the cloud mode card's switch and texts
    // stay inside the window, by day and by night.
    void minimumSizeKeepsTheCardInside_data()
    {
        QTest::addColumn<int>("hour");
        QTest::newRow("day") << 13;
        QTest::newRow("night") << 23;
    }
    void minimumSizeKeepsTheCardInside()
    {
        QFETCH(int, hour);
        start(hour);
        QCOMPARE(window()->minimumSize(), QSize(800, 560));
        window()->resize(800, 560);
        QTRY_COMPARE_WITH_TIMEOUT(window()->size(), QSize(800, 560), kWaitMs);
        const QRectF inside(QPointF(0, 0), window()->size());
        for (const QString &name : {u"cloudSwitch"_s, u"cloudStatus"_s, u"cloudModeCard"_s}) {
            QQuickItem *found = item(name);
            QVERIFY2(found && found->isVisible(), qPrintable(name));
            QTRY_VERIFY2_WITH_TIMEOUT(inside.contains(found->mapRectToScene(found->boundingRect())),
                                      qPrintable(name), kWaitMs);
        }
        shoot(hour == 13 ? u"minimum-size"_s : u"minimum-size-night"_s);
    }

    // A drag on the dial brings "Now" under it; the dial itself stays where it was.
    void sunDialStaysWhenNowComes()
    {
        start(13);
        QQuickItem *row = item(u"sunDialTimeRow"_s);
        QVERIFY(row && !item(u"nowButton"_s)->isVisible());
        QQuickItem *dial = row->parentItem();
        const QPointF before = dial->mapToScene(QPointF(0, 0));
        const qreal rowHeight = row->height();
        m_app->timeOfDay()->dragSun(60, 0, 120, 120); // the top of the dial: midnight
        QTRY_VERIFY_WITH_TIMEOUT(item(u"nowButton"_s)->isVisible(), kWaitMs);
        // Two frames on, the layout has taken the button in.
        QSignalSpy frames(window(), &QQuickWindow::frameSwapped);
        window()->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2 || (window()->update(), false), kWaitMs);
        QCOMPARE(row->height(), rowHeight);
        QCOMPARE(dial->mapToScene(QPointF(0, 0)), before);
    }

    // The Keyboard Shortcut card lists only what the session's keyboard tap hears, and says where the key is
    // set and what the desktop cannot do.
    void keyboardShortcutCardSaysWhatTheSessionAllows()
    {
        start(10);
        QVERIFY(!item(u"compositorKeyNote"_s)->isVisible());
        QVERIFY(!item(u"desktopNotice"_s)->isVisible());
        QCOMPARE(shortcutKeys(), (QStringList{u"Menu"_s, u"Menu + space"_s, u"Menu (tap)"_s}));
        m_app.reset();
        // KDE Plasma's global shortcut reports the role key alone: hands-free is not offered there.
        m_road.keyboardTap.setBehaviours({});
        start(10);
        QCOMPARE(shortcutKeys(), (QStringList{u"Menu"_s, u"Menu (tap)"_s}));
        scrollQuickItemIntoView(item(u"shortcutLine"_s));
        shoot(u"keyboard-shortcut-kde"_s);
        m_app.reset();
        m_road.keyboardTap.setBehaviours(HotkeyBehaviour::HandsFree);
        // In sway the key is bound in its configuration; in GNOME's Wayland session nothing reaches native
        // applications, and the card says so.
        const QString notice = u"In GNOME's Wayland session the role key and paste reach only X11 applications; "
                               "choose GNOME on Xorg at login."_s;
        start(10, 0, [&](AppEnvironment &env) {
            env.roleKeyInCompositor = true;
            env.desktopNotice = notice;
        });
        QVERIFY(!textOf(u"compositorKeyNote"_s).isEmpty());
        QCOMPARE(textOf(u"desktopNotice"_s), notice);
        scrollQuickItemIntoView(item(u"compositorKeyNote"_s));
        shoot(u"wayland-session"_s);
    }

    // Settings, or meetings and the Workbench, that are not kept are said once, above the onboarding (which
    // would otherwise return at every start with nothing to say why) and then the main view, until the user
    // dismisses it.
    void foldersNotKeptAreSaidOnce_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("picture");
        QTest::newRow("settings") << u"settingsNotice"_s << u"settings-not-kept"_s;
        QTest::newRow("meetings and the Workbench") << u"dataNotice"_s << u"data-not-kept"_s;
    }

    void foldersNotKeptAreSaidOnce()
    {
        QFETCH(QString, name);
        QFETCH(QString, picture);
        const bool settings = name == u"settingsNotice";
        const SettingsNotKept notKept{m_env->path(u"config/Quorvel"_s),
                                      u"its data folder %1 is a link to a folder owned by user 65534, not by you (1000)"_s.arg(
                                          m_env->path(u"config"_s)),
                                      FolderFault::owner, m_env->path(u"runtime/quorvel/settings-4242.ini"_s)};
        const FolderRefusal refused{m_env->path(u"data"_s), u"it is a link to a folder writable by others"_s,
                                    FolderFault::openToOthers};
        start(10, 0, [&](AppEnvironment &env) {
            if (settings)
                env.settingsNotKept = notKept;
            else
                env.dataNotKept = refused;
        }, false);
        const FolderNoticeModel &model = settings ? m_app->settingsNotice() : m_app->dataNotice();
        QVERIFY(item(u"onboardingView"_s));
        QQuickItem *notice = item(name);
        QVERIFY(notice && notice->isVisible());
        // Only the one that has something to say.
        QVERIFY(!item(settings ? u"dataNotice"_s : u"settingsNotice"_s)->isVisible());
        QCOMPARE(textOf(name + u"Title"_s), model.title());
        // Paths take break opportunities, nothing else.
        QCOMPARE(textOf(name + u"Text"_s).remove(QChar(0x200B)), settings ? settingsNotKeptText(notKept) : dataNotKeptText(refused));
        const QRectF inside(QPointF(0, 0), window()->size());
        QVERIFY(inside.contains(notice->mapRectToScene(notice->boundingRect())));
        shoot(picture + u"-onboarding"_s);
        // The onboarding done: the same window goes on saying it.
        QSignalSpy finished(m_app.get(), &KestrinApp::setUpFinished);
        m_app->handleOnboardingCompleted();
        QVERIFY(QTest::qWaitFor([&] {
            m_clock->advance(250ms);
            return !finished.isEmpty();
        }, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(item(u"cloudModeCard"_s) && item(u"cloudModeCard"_s)->isVisible(), kWaitMs);
        QVERIFY(item(name)->isVisible());
        shoot(picture);
        QVERIFY(click(name + u"Dismiss"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!item(name)->isVisible(), kWaitMs);
        QVERIFY(!model.isShown());
    }

    // Signed out → sign in on the card → the address and the balance from the backend → sign out, with
    // the cloud switch following the account all along.
    void accountCardSignsInAndOut()
    {
        start(13);
        QVERIFY(!item(u"cloudSwitch"_s)->isEnabled());
        QVERIFY(item(u"cloudHint"_s)->isVisible());
        shoot(u"dictations-signed-out"_s);
        QVERIFY(click(u"accountButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(item(u"submitButton"_s) && item(u"submitButton"_s)->isVisible(), kWaitMs);
        QVERIFY(!item(u"submitButton"_s)->isEnabled()); // empty fields
        // The popover keeps its drawn 340 (and its 4 of padding each side).
        QObject *popover = window()->findChild<QObject *>(u"accountPopover"_s);
        QVERIFY(popover);
        QCOMPARE(popover->property("width").toReal(), 348.0);
        shoot(u"account-signed-out"_s);
        QVERIFY(click(u"accountButton"_s)); // closes it again

        signInThroughTheCard();
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"userEmail"_s), kEmail, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"creditsLine"_s), u"Credits: $1.23"_s, kWaitMs);
        shoot(u"account-signed-in"_s);

        QVERIFY(click(u"signOutButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->appState().supabase().session().has_value(), kWaitMs);
        // The same card shows its form again, with what was typed.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"emailField"_s), kEmail, kWaitMs);
        QCOMPARE(textOf(u"passwordField"_s), kPassword);

        QVERIFY(click(u"submitButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->appState().supabase().session().has_value(), kWaitMs);
        QVERIFY(click(u"accountButton"_s)); // closes the popover
        QTRY_VERIFY_WITH_TIMEOUT(item(u"cloudSwitch"_s)->isEnabled(), kWaitMs);
        QVERIFY(!item(u"cloudHint"_s)->isVisible());
        QVERIFY(click(u"cloudSwitch"_s));
        QVERIFY(m_app->appState().isOnline());
        shoot(u"dictations-cloud-on"_s);
    }

    void failedSignInShowsTheErrorAndKeepsTheFields()
    {
        start(13);
        QVERIFY(click(u"accountButton"_s));
        QVERIFY(click(u"emailField"_s));
        typeText(kEmail);
        QVERIFY(click(u"passwordField"_s));
        typeText(u"wrong"_s);
        QVERIFY(click(u"submitButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!textOf(u"accountError"_s).isEmpty(), kWaitMs);
        QCOMPARE(textOf(u"emailField"_s), kEmail);
        QVERIFY(click(u"modeLink"_s)); // switching to sign-up clears the error
        QTRY_VERIFY_WITH_TIMEOUT(textOf(u"accountError"_s).isEmpty(), kWaitMs);
        QCOMPARE(textOf(u"submitButton"_s), u"Sign Up"_s);
    }

    void checkoutOpensThePaymentPage()
    {
        start(13);
        signInThroughTheCard();
        QTRY_VERIFY_WITH_TIMEOUT(item(u"buyButton"_s) && item(u"buyButton"_s)->isVisible(), kWaitMs);
        QVERIFY(click(u"buyButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.openedUrls.size(), 1, kWaitMs);
        QVERIFY(item(u"purchaseNote"_s)->isVisible());
        QCOMPARE(m_cloud->backend.requests(u"/checkout"_s).size(), 1);
        m_clock->advance(5s);
        QTRY_VERIFY_WITH_TIMEOUT(!item(u"purchaseNote"_s)->isVisible(), kWaitMs);
    }

    // Five rows and "Show More"; the next page holds one row, and the button goes.
    void historyCardPages()
    {
        for (int n = 1; n <= 6; ++n)
            m_cloud->hosted.addRow(u"dictation_logs"_s, {{u"id"_s, u"log-%1"_s.arg(n)},
                                                         {u"raw_text"_s, u"Dictation number %1"_s.arg(n)},
                                                         {u"cleanup_level"_s, u"standard"_s},
                                                         {u"created_at"_s, u"2026-01-0%1T08:0%1:00+00:00"_s.arg(n)}});
        start(19, 30);
        QVERIFY(item(u"historySignedOut"_s)->isVisible());
        signInThroughTheCard();
        QVERIFY(click(u"accountButton"_s));
        auto *rows = item(u"historyRows"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rows->property("count").toInt(), 5, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"showMore"_s)->isVisible(), kWaitMs);
        shoot(u"history-rows"_s);
        QVERIFY(click(u"showMore"_s));
        QTRY_COMPARE_WITH_TIMEOUT(rows->property("count").toInt(), 6, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!item(u"showMore"_s)->isVisible(), kWaitMs);
    }

    // A meeting started from the tab shows its panel and running time; after it, the transcript card
    // and the past meetings. Each showing of the tab asks for the list again.
    void recordingsTabRecordsAMeeting()
    {
        start(10);
        const auto listReads = [this] {
            int count = 0;
            for (const auto &request : m_cloud->server.requests())
                count += request.method == u"GET" && request.path == u"/rest/v1/meetings" ? 1 : 0;
            return count;
        };
        signInThroughTheCard();
        QVERIFY(click(u"accountButton"_s));
        QVERIFY(click(u"tab-Recordings"_s));
        QTRY_COMPARE_WITH_TIMEOUT(listReads(), 1, kWaitMs);
        shoot(u"recordings-idle"_s);

        QVERIFY(click(u"startMeetingButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->appState().isMeetingRecording(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"recordingPanel"_s)->isVisible(), kWaitMs);
        m_clock->advance(65s);
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"elapsedText"_s), u"1:05"_s, kWaitMs);
        shoot(u"recordings-recording"_s);
        QVERIFY(click(u"stopMeetingButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->appState().isMeetingRecording(), kWaitMs);

        AppState &state = m_app->appState();
        // The meeting is transcribed and stored before the picture's data goes in.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isMeetingTranscribing() && !m_cloud->hosted.rows(u"meetings"_s).isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMeetings(), kWaitMs);
        state.setMeetingTranscriptionError(std::nullopt);
        state.setMeetingTranscriptText(u"Speaker A: Let's ship the main window today.\nSpeaker B: Agreed, after the screenshots."_s);
        MeetingRecord past;
        past.id = u"m1"_s;
        past.title = u"Weekly planning"_s;
        past.status = u"completed"_s;
        QStringList lines;
        for (int i = 1; i <= 40; ++i)
            lines << u"Speaker %1: point %2 of the plan, said out loud."_s.arg(QChar(u'A' + i % 3)).arg(i);
        past.transcriptText = lines.join(u'\n');
        past.startedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        past.durationS = 1805;
        MeetingRecord pending = past;
        pending.id = u"m2"_s;
        pending.title.reset();
        pending.status = u"pending_transcript"_s;
        state.setMeetings({past, pending});
        QTRY_VERIFY_WITH_TIMEOUT(item(u"transcriptCard"_s)->isVisible(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(item(u"meetingRows"_s)->property("count").toInt(), 2, kWaitMs);
        shoot(u"recordings-transcript"_s);

        // A long transcript of a past meeting scrolls inside its row, all of it there to select.
        QQuickItem *rows = item(u"meetingRows"_s);
        QQuickItem *first = nullptr;
        QVERIFY(QMetaObject::invokeMethod(rows, "itemAt", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0)));
        QVERIFY(first);
        first->setProperty("isExpanded", true);
        QQuickItem *box = findQuickItem(first, u"meetingTranscript"_s);
        QVERIFY(box);
        // Laid out, the row's transcript is at its most, 200 high, and holds more than twice that.
        QTRY_COMPARE_WITH_TIMEOUT(box->height(), 200.0, kWaitMs);
        auto *flickable = box->property("contentItem").value<QQuickItem *>();
        QVERIFY(flickable);
        QTRY_VERIFY_WITH_TIMEOUT(flickable->property("contentHeight").toReal() > 2 * box->height(), kWaitMs);
        flickable->setProperty("contentY", 300);
        scrollQuickItemIntoView(box);
        shoot(u"recordings-long-transcript"_s);

        // The tab's next showing asks once more.
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoadingMeetings(), kWaitMs);
        const int beforeShowing = listReads();
        QVERIFY(click(u"tab-Dictations"_s));
        QVERIFY(click(u"tab-Recordings"_s));
        QTRY_COMPARE_WITH_TIMEOUT(listReads(), beforeShowing + 1, kWaitMs);
    }

    // At the window's smallest size a transcript wraps at its card's width: a paragraph takes the scroll
    // view's whole width in several lines, and a long transcript fills the card's most (300, a row's 200)
    // and scrolls.
    void transcriptsWrapAtTheMinimumSize()
    {
        start(10);
        window()->resize(window()->minimumSize());
        QTRY_COMPARE_WITH_TIMEOUT(window()->size(), window()->minimumSize(), kWaitMs);
        QVERIFY(click(u"tab-Recordings"_s));
        const auto words = [](int length) {
            QString text;
            for (int n = 0; text.size() < length; ++n)
                text += (text.isEmpty() ? u""_s : u" "_s) + u"decision%1"_s.arg(n % 10);
            return text.left(length);
        };
        AppState &state = m_app->appState();
        MeetingRecord paragraph;
        paragraph.id = u"short"_s;
        paragraph.title = u"Paragraph"_s;
        paragraph.status = u"completed"_s;
        paragraph.transcriptText = words(600);
        paragraph.startedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        paragraph.durationS = 60;
        MeetingRecord longOne = paragraph;
        longOne.id = u"long"_s;
        longOne.transcriptText = words(5000);
        state.setMeetings({paragraph, longOne});
        QTRY_COMPARE_WITH_TIMEOUT(item(u"meetingRows"_s)->property("count").toInt(), 2, kWaitMs);

        // The text's width is its scroll view's, and the lines break inside it.
        const auto checkWraps = [](QQuickItem *scroll, QQuickItem *text) {
            QVERIFY(scroll && text);
            // Once the card has its place in the tab (a card that just came is laid out at the next frame).
            QTRY_VERIFY_WITH_TIMEOUT(scroll->isVisible() && scroll->width() > 300, kWaitMs);
            const qreal available = scroll->property("availableWidth").toReal();
            QCOMPARE(text->width(), available);
            QVERIFY2(text->property("lineCount").toInt() >= 5, qPrintable(QString::number(text->property("lineCount").toInt())));
            QVERIFY(text->property("contentWidth").toReal() <= available);
            QVERIFY(scroll->mapRectToScene(scroll->boundingRect()).right() <= scroll->window()->width());
        };
        const auto checkScrolls = [](QQuickItem *scroll, QQuickItem *text, qreal most) {
            QTRY_COMPARE_WITH_TIMEOUT(scroll->height(), most, kWaitMs);
            QVERIFY(text->height() > most);
            auto *flickable = scroll->property("contentItem").value<QQuickItem *>();
            QVERIFY(flickable);
            QVERIFY(flickable->property("contentHeight").toReal() > most);
        };

        state.setMeetingTranscriptText(paragraph.transcriptText);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"transcriptCard"_s)->isVisible(), kWaitMs);
        checkWraps(item(u"transcriptScroll"_s), item(u"transcriptText"_s));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(item(u"transcriptScroll"_s)->height() < 300);
        state.setMeetingTranscriptText(longOne.transcriptText);
        checkWraps(item(u"transcriptScroll"_s), item(u"transcriptText"_s));
        checkScrolls(item(u"transcriptScroll"_s), item(u"transcriptText"_s), 300);
        QVERIFY(!QTest::currentTestFailed());
        shoot(u"recordings-wrapped-transcript"_s);

        QQuickItem *rows = item(u"meetingRows"_s);
        for (int index : {0, 1}) {
            QQuickItem *row = nullptr;
            QVERIFY(QMetaObject::invokeMethod(rows, "itemAt", Q_RETURN_ARG(QQuickItem *, row), Q_ARG(int, index)));
            QVERIFY(row);
            row->setProperty("isExpanded", true);
            QQuickItem *box = findQuickItem(row, u"meetingTranscript"_s);
            QQuickItem *text = findQuickItem(row, u"meetingTranscriptText"_s);
            checkWraps(box, text);
            if (index == 1)
                checkScrolls(box, text, 200);
            else
                QVERIFY(box->height() < 200);
            QVERIFY(!QTest::currentTestFailed());
        }
    }

    // Signed out, a stopped meeting stays on this computer: the tab says so where the transcript would be,
    // and "Show in Folder" hands its audio to the file manager.
    void signedOutMeetingSaysWhereItWent()
    {
        start(10);
        QVERIFY(click(u"tab-Recordings"_s));
        QVERIFY(click(u"startMeetingButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->appState().isMeetingRecording(), kWaitMs);
        m_clock->advance(5s);
        QVERIFY(click(u"stopMeetingButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->appState().isMeetingRecording(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"localMeetingNotice"_s)->isVisible(), kWaitMs);
        const QString audio = m_app->appState().localMeetingAudioText();
        QVERIFY(audio.endsWith(u"/recording.m4a"_s));
        shoot(u"recordings-saved-locally"_s);
        QVERIFY(click(u"showLocalMeetingButton"_s));
        QCOMPARE(m_desktop.shownFiles, QStringList{audio});
        QVERIFY(m_cloud->server.requests(u"POST"_s, u"/meeting-transcribe"_s).isEmpty());

        // Had the meeting ended by itself, the tab would say why above that notice.
        m_app->appState().setMeetingStopCause(u"Microphone error: The audio input stream was closed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"stopNotice"_s)->isVisible(), kWaitMs);
        shoot(u"recordings-stopped-by-itself"_s);
    }

    // The user's road: sign in on the card, switch cloud mode on, dictate; the text comes from the
    // backend's one-shot dictation and the history card shows the new row.
    void signInSwitchCloudOnAndDictate()
    {
        m_cloud->backend.setDictation(u"so the cloud heard this"_s, u"The cloud heard this."_s);
        start(13);
        signInThroughTheCard();
        QVERIFY(click(u"accountButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(item(u"cloudSwitch"_s)->isEnabled(), kWaitMs);
        QVERIFY(click(u"cloudSwitch"_s));
        QVERIFY(m_app->appState().isOnline());
        QTRY_VERIFY_WITH_TIMEOUT(item(u"historyEmpty"_s)->isVisible(), kWaitMs);

        m_road.keyboardTap.pressRoleKey();
        m_clock->advance(0ms);
        for (int chunk = 0; chunk < 30; ++chunk) { // three seconds of a soft tone
            std::vector<float> samples(1600);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = (i / 8) % 2 ? 0.05f : -0.05f;
            for (const QPointer<FakeMicrophone> &microphone : std::as_const(m_road.microphones)) {
                if (microphone && microphone->isRunning())
                    microphone->deliverSamples(samples);
            }
            m_clock->advance(100ms);
        }
        m_road.keyboardTap.releaseRoleKey();
        QVERIFY(QTest::qWaitFor([this] {
            m_clock->advance(100ms);
            return m_road.pasted.contains(u"The cloud heard this."_s);
        }, kWaitMs));
        // The log row goes out over the loopback in real time, while the list reloads one second of the
        // clock after the paste: the row is stored before that second passes, as on any real machine.
        QTRY_COMPARE_WITH_TIMEOUT(m_cloud->hosted.rows(u"dictation_logs"_s).size(), 1, kWaitMs);
        QVERIFY(QTest::qWaitFor([this] {
            m_clock->advance(100ms);
            return item(u"historyRows"_s)->property("count").toInt() == 1;
        }, kWaitMs));
        QCOMPARE(m_cloud->backend.requests(u"/dictate"_s).size(), 1);
        shoot(u"dictations-after-dictation"_s);
    }

    void pictures_data()
    {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("tab");
        QTest::newRow("08:00") << 8 << 0 << u"Dictations"_s;
        QTest::newRow("13:00") << 13 << 0 << u"Dictations"_s;
        QTest::newRow("19:30") << 19 << 30 << u"Dictations"_s;
        QTest::newRow("23:00") << 23 << 0 << u"Dictations"_s;
        QTest::newRow("recordings") << 23 << 0 << u"Recordings"_s;
        QTest::newRow("bookmarks") << 13 << 0 << u"Bookmarks"_s;
    }
    void pictures()
    {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(QString, tab);
        start(hour, minute);
        QCOMPARE(m_app->timeOfDay()->isDarkPhase(), TimeOfDay::isDarkPhase(hour + minute / 60.0));
        if (tab != u"Dictations")
            QVERIFY(click(u"tab-"_s + tab));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(u"tabTitle"_s), tab, kWaitMs);
        shoot(tab.toLower() + u"-"_s + QString::asprintf("%02d%02d", hour, minute));
    }
};

// The pictures are of a 1366×768 screen: a display of that size of our own, whatever display the session has.
int main(int argc, char *argv[])
{
    QProcess xvfb;
    if (qEnvironmentVariableIsEmpty("QUORVEL_KEEP_DISPLAY")) {
        xvfb.setProgram(u"Xvfb"_s);
        xvfb.setArguments({u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1366x768x24"_s, u"-nolisten"_s, u"tcp"_s});
        xvfb.start();
        if (!xvfb.waitForReadyRead(30000)) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        const QByteArray display = xvfb.readAllStandardOutput().trimmed();
        qputenv("DISPLAY", ":" + display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        MainWindowTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.terminate();
        xvfb.waitForFinished(10000);
    }
    return result;
}

#include "MainWindow.moc"
