#include "core/HotkeyManager.h"

#include "FakeKeyboardTap.h"
#include "LogCapture.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QString kNotTrusted = u"Accessibility permission not yet granted — prompting user"_s;
const QString kCreateFailed = u"Failed to create event tap — grant Accessibility permission in System Settings > "
                              "Privacy & Security > Accessibility"_s;
const QString kCreated = u"Event tap created — listening for fn key"_s;
const QString kRetrying = u"Retrying event tap creation..."_s;
constexpr qint64 kLetterA = 38;
constexpr qint64 kShiftL = 50;
} // namespace

class HotkeyManagerTest : public QObject
{
    Q_OBJECT

private:
    std::optional<FakeKeyboardTap> m_tap;
    QStringList m_calls;

    std::unique_ptr<HotkeyManager> makeManager()
    {
        AppEnvironment env;
        env.keyboardTap = &*m_tap;
        auto manager = std::make_unique<HotkeyManager>(env);
        manager->setOnFnDown([this] { m_calls.append(u"down"_s); });
        manager->setOnFnUp([this](bool spaceHeld) { m_calls.append(spaceHeld ? u"up(space)"_s : u"up"_s); });
        manager->setOnFnCancelled([this] { m_calls.append(u"cancelled"_s); });
        return manager;
    }

    static void runPosted() { QCoreApplication::processEvents(); }

private Q_SLOTS:
    void init()
    {
        m_tap.emplace();
        m_calls.clear();
    }

    void createsTheTapAtConstruction()
    {
        LogCapture log;
        const auto manager = makeManager();
        QVERIFY(manager->eventTapActive());
        QVERIFY(m_tap->isActive());
        QCOMPARE(log.texts(u"HotkeyManager"_s), QStringList{kCreated});

        manager->retryEventTapIfNeeded();
        QCOMPARE(m_tap->startCount(), 1);
        QCOMPARE(log.texts(u"HotkeyManager"_s), QStringList{kCreated});
    }

    void withoutAccessEveryRetryLogsTheSameLinesUntilGranted()
    {
        m_tap->setAccess(false);
        LogCapture log;
        const auto manager = makeManager();
        QSignalSpy activeSpy(manager.get(), &HotkeyManager::eventTapActiveChanged);
        QVERIFY(!manager->eventTapActive());
        QCOMPARE(log.texts(u"HotkeyManager"_s), (QStringList{kNotTrusted, kCreateFailed}));

        log.clear();
        manager->retryEventTapIfNeeded();
        manager->retryEventTapIfNeeded();
        QCOMPARE(log.texts(u"HotkeyManager"_s),
                 (QStringList{kRetrying, kNotTrusted, kCreateFailed, kRetrying, kNotTrusted, kCreateFailed}));
        QCOMPARE(activeSpy.count(), 0);

        m_tap->setAccess(true);
        log.clear();
        manager->retryEventTapIfNeeded();
        QVERIFY(manager->eventTapActive());
        QCOMPARE(activeSpy.count(), 1);
        QCOMPARE(log.texts(u"HotkeyManager"_s), (QStringList{kRetrying, kCreated}));
    }

    void withoutAKeyboardTapNothingIsActive()
    {
        LogCapture log;
        HotkeyManager manager{AppEnvironment{}};
        QVERIFY(!manager.eventTapActive());
        manager.retryEventTapIfNeeded();
        QCOMPARE(log.texts(u"HotkeyManager"_s).count(kCreateFailed), 2);
    }

    void gestures_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("fn alone") << QStringList{u"fn"_s, u"/fn"_s} << QStringList{u"down"_s, u"up"_s};
        QTest::newRow("fn with space: hold mode")
            << QStringList{u"fn"_s, u"space"_s, u"/space"_s, u"/fn"_s} << QStringList{u"down"_s, u"up(space)"_s};
        QTest::newRow("space repeats while held")
            << QStringList{u"fn"_s, u"space"_s, u"space"_s, u"space"_s, u"/space"_s, u"/fn"_s}
            << QStringList{u"down"_s, u"up(space)"_s};
        QTest::newRow("role key auto-repeat is one press")
            << QStringList{u"fn"_s, u"fn"_s, u"fn"_s, u"/fn"_s} << QStringList{u"down"_s, u"up"_s};
        QTest::newRow("letters cancel once, release posts nothing")
            << QStringList{u"fn"_s, u"a"_s, u"/a"_s, u"a"_s, u"/a"_s, u"/fn"_s} << QStringList{u"down"_s, u"cancelled"_s};
        QTest::newRow("letter then space: no fn up")
            << QStringList{u"fn"_s, u"a"_s, u"space"_s, u"/space"_s, u"/fn"_s} << QStringList{u"down"_s, u"cancelled"_s};
        QTest::newRow("modifier while held does not cancel")
            << QStringList{u"fn"_s, u"shift"_s, u"shift"_s, u"/fn"_s} << QStringList{u"down"_s, u"up"_s};
        QTest::newRow("a new gesture starts clean after a cancel")
            << QStringList{u"fn"_s, u"a"_s, u"/fn"_s, u"fn"_s, u"space"_s, u"/fn"_s}
            << QStringList{u"down"_s, u"cancelled"_s, u"down"_s, u"up(space)"_s};
        QTest::newRow("keys without fn post nothing")
            << QStringList{u"a"_s, u"space"_s, u"/space"_s, u"shift"_s} << QStringList{};
    }

    void gestures()
    {
        QFETCH(QStringList, keys);
        const auto manager = makeManager();
        for (const QString &key : keys) {
            if (key == u"fn")
                m_tap->pressRoleKey();
            else if (key == u"/fn")
                m_tap->releaseRoleKey();
            else if (key == u"space")
                m_tap->pressSpace();
            else if (key == u"/space")
                m_tap->releaseSpace();
            else if (key == u"a")
                m_tap->pressKey(kLetterA);
            else if (key == u"/a")
                m_tap->releaseKey(kLetterA);
            else if (key == u"shift")
                m_tap->changeModifier(kShiftL);
            runPosted();
        }
        QTEST(m_calls, "calls");
        QVERIFY(!manager->fnKeyDown());
        QVERIFY(!manager->spacePressedDuringFn());
        QVERIFY(!manager->otherKeysDuringFn());
    }

    void callbacksRunAfterTheEventIsAnswered()
    {
        const auto manager = makeManager();
        QSignalSpy fnSpy(manager.get(), &HotkeyManager::fnKeyDownChanged);
        QCOMPARE(manager->handleEvent(KeyEvent{KeyEventType::FlagsChanged, kFnKeyCode, kFnFlag}), KeyVerdict::Swallow);
        QVERIFY(manager->fnKeyDown());
        QCOMPARE(fnSpy.count(), 1);
        QVERIFY(m_calls.isEmpty());
        runPosted();
        QCOMPARE(m_calls, QStringList{u"down"_s});
    }

    void postedWorkDoesNothingOnceTheManagerOrCallbackIsGone()
    {
        auto manager = makeManager();
        m_tap->pressRoleKey();
        manager->setOnFnDown({});
        runPosted();
        m_tap->releaseRoleKey();
        manager.reset();
        runPosted();
        QVERIFY(m_calls.isEmpty());
        QCOMPARE(m_tap->stopCount(), 1);
        QVERIFY(!m_tap->isActive());
    }

    void aTapSwitchedOffIsReenabled()
    {
        const auto manager = makeManager();
        m_tap->disableByDesktop();
        QCOMPARE(m_tap->reenableCount(), 1);
        QVERIFY(manager->eventTapActive());
    }

    void teardownKeepsActiveAndStopsEvents()
    {
        const auto manager = makeManager();
        manager->teardownEventTap();
        QVERIFY(manager->eventTapActive());
        QVERIFY(!m_tap->isActive());
        manager->retryEventTapIfNeeded();
        QCOMPARE(m_tap->startCount(), 1);
        // Whoever starts the tap again, the manager no longer listens to it.
        QVERIFY(m_tap->start());
        m_tap->pressRoleKey();
        runPosted();
        QVERIFY(m_calls.isEmpty());
    }
};

QTEST_GUILESS_MAIN(HotkeyManagerTest)
#include "HotkeyManager.moc"
