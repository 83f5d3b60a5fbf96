#include "state/AppState.h"
#include "core/LocalWhisperTranscriptionService.h"
#include "core/RegexCleanupService.h"
#include "services/BackendTranscriptionService.h"
#include "services/HaikuCleanupService.h"

#include "FakeClock.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

class AppStateTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    FakeClock m_clock;

    std::unique_ptr<AppState> makeState()
    {
        AppEnvironment env;
        env.clock = &m_clock;
        env.userDefaults = &m_env->userDefaults();
        env.tempFolder = m_env->path(u"runtime"_s);
        return std::make_unique<AppState>(env);
    }

private Q_SLOTS:
    void init() { m_env.emplace(); }

    void initialState()
    {
        const auto state = makeState();
        QCOMPARE(state->status(), AppStatus::loadingModel);
        QCOMPARE(state->dictationMode(), DictationMode::offline);
        QVERIFY(!state->creditBalanceUnits());
        QVERIFY(state->hasMoreLogs());
        QCOMPARE(state->logOffset(), 0);
        QVERIFY(!state->overlayController());
        QVERIFY(!state->workbench());
        QVERIFY(!state->canUseOnline());
    }

    void cleanupLevelIsReadFromUserDefaults_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<CleanupLevel>("expected");
        QTest::newRow("absent") << QVariant() << CleanupLevel::standard;
        QTest::newRow("light") << QVariant(u"light"_s) << CleanupLevel::light;
        QTest::newRow("polished") << QVariant(u"polished"_s) << CleanupLevel::polished;
        QTest::newRow("empty string") << QVariant(u""_s) << CleanupLevel::standard;
        QTest::newRow("unknown string") << QVariant(u"extreme"_s) << CleanupLevel::standard;
        QTest::newRow("wrong case") << QVariant(u"Light"_s) << CleanupLevel::standard;
    }

    void cleanupLevelIsReadFromUserDefaults()
    {
        QFETCH(QVariant, stored);
        QFETCH(CleanupLevel, expected);
        if (stored.isValid())
            m_env->userDefaults().setValue(u"cleanupLevel"_s, stored);
        QCOMPARE(makeState()->cleanupLevel(), expected);
    }

    void cleanupLevelWritesAreSavedAndEqualWritesAreSilent()
    {
        m_env->userDefaults().setValue(u"cleanupLevel"_s, u"bogus"_s);
        const auto state = makeState();
        QSignalSpy spy(state.get(), &AppState::cleanupLevelChanged);

        state->setCleanupLevel(CleanupLevel::standard); // equal to what was read
        QCOMPARE(spy.count(), 0);
        QCOMPARE(m_env->reopenUserDefaults()->value(u"cleanupLevel"_s).toString(), u"standard"_s);

        state->setCleanupLevel(CleanupLevel::polished);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(m_env->reopenUserDefaults()->value(u"cleanupLevel"_s).toString(), u"polished"_s);
        QCOMPARE(makeState()->cleanupLevel(), CleanupLevel::polished);
    }

    void comparableWritesNotifyOnlyOnChange()
    {
        const auto state = makeState();
        QSignalSpy status(state.get(), &AppState::statusChanged);
        QSignalSpy balance(state.get(), &AppState::creditBalanceUnitsChanged);
        state->setStatus(AppStatus::loadingModel);
        state->setCreditBalanceUnits(std::nullopt);
        QCOMPARE(status.count(), 0);
        QCOMPARE(balance.count(), 0);
        state->setStatus(AppStatus::idle);
        state->setCreditBalanceUnits(0);
        state->setCreditBalanceUnits(0);
        QCOMPARE(status.count(), 1);
        QCOMPARE(balance.count(), 1);
    }

    void referencesListsAndContextAlwaysNotify()
    {
        const auto state = makeState();
        QSignalSpy logs(state.get(), &AppState::recentDictationLogsChanged);
        QSignalSpy context(state.get(), &AppState::appContextChanged);
        QSignalSpy overlay(state.get(), &AppState::overlayControllerChanged);
        state->setRecentDictationLogs({});
        state->setRecentDictationLogs({});
        state->setAppContext(AppContext{});
        state->setAppContext(AppContext{});
        RecordingOverlayController controller(state.get());
        state->setOverlayController(&controller);
        state->setOverlayController(&controller);
        QCOMPARE(logs.count(), 2);
        QCOMPARE(context.count(), 2);
        QCOMPARE(overlay.count(), 2);
    }

    void providersFollowTheMode()
    {
        const auto state = makeState();
        state->backendSTT().setAccessToken(u"earlier"_s);
        QCOMPARE(&state->transcriptionProvider(), static_cast<TranscriptionProvider *>(&state->localWhisperSTT()));
        QCOMPARE(&state->cleanupProvider(), static_cast<CleanupProvider *>(&state->regexCleanup()));
        QCOMPARE(state->backendSTT().accessToken(), u"earlier"_s); // offline reads leave it alone

        state->setDictationMode(DictationMode::online); // no session
        QCOMPARE(&state->transcriptionProvider(), static_cast<TranscriptionProvider *>(&state->backendSTT()));
        QCOMPARE(state->backendSTT().accessToken(), QString());
        QCOMPARE(state->backendSTT().provider(), u"groq"_s);
        QVERIFY(!state->backendSTT().isReady());
        QCOMPARE(&state->cleanupProvider(), static_cast<CleanupProvider *>(&state->haikuCleanup()));
    }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "AppState.moc"
