#include "core/TranscriptionHistory.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kDictatedAt(QDate(2026, 1, 5), QTime(9, 0, 0, 250), Qt::UTC);
// 2026-01-05 09:00:00.25 UTC in seconds since 2001-01-01 00:00:00 UTC.
constexpr double kDictatedAtReferenceSeconds = 789296400.25;

Transcription record(int n, std::optional<QString> cleaned = std::nullopt)
{
    return Transcription{QUuid::createUuid(), u"raw %1"_s.arg(n), std::move(cleaned), kDictatedAt.addSecs(n),
                         1.5 + n, u"regex"_s, std::nullopt};
}

QJsonArray storedArray(QSettings &settings)
{
    return QJsonDocument::fromJson(settings.value(TranscriptionHistory::storageKey).toByteArray()).array();
}

} // namespace

class TranscriptionHistoryTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;

    QList<Transcription> loadedAfterRestart()
    {
        const auto settings = m_env->reopenUserDefaults();
        TranscriptionHistory restarted(settings.get());
        restarted.load();
        return restarted.items();
    }

private Q_SLOTS:
    void init() { m_env.emplace(); }

    void addKeepsTheNewestFiftyFirst()
    {
        TranscriptionHistory history(&m_env->userDefaults());
        QSignalSpy changed(&history, &TranscriptionHistory::itemsChanged);
        QList<Transcription> added;
        for (int n = 1; n <= 51; ++n) {
            added.append(record(n));
            history.add(added.last());
        }
        QCOMPARE(history.items().size(), 50);
        QCOMPARE(history.items().first(), added.last());
        QCOMPARE(history.items().last(), added.at(1)); // the first one dropped out
        QCOMPARE(changed.count(), 52);                 // the 51st notifies for the insert and the trim
        QCOMPARE(loadedAfterRestart(), history.items());
    }

    void storedFormIsTheAgreedJson()
    {
        TranscriptionHistory history(&m_env->userDefaults());
        Transcription withCleaned = record(0, u"Cleaned."_s);
        withCleaned.id = QUuid(u"{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"_s);
        withCleaned.timestamp = kDictatedAt;
        withCleaned.durationSeconds = 3.25;
        history.add(record(1));
        history.add(withCleaned);

        const QJsonArray array = storedArray(m_env->userDefaults());
        QCOMPARE(array.size(), 2);
        const QJsonObject newest = array.at(0).toObject();
        QCOMPARE(newest.keys(), (QStringList{u"cleanedText"_s, u"cleanupMode"_s, u"durationSeconds"_s, u"id"_s,
                                             u"rawText"_s, u"timestamp"_s}));
        QCOMPARE(newest.value(u"id"_s).toString(), u"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"_s);
        QCOMPARE(newest.value(u"timestamp"_s).toDouble(), kDictatedAtReferenceSeconds);
        QCOMPARE(newest.value(u"durationSeconds"_s).toDouble(), 3.25);
        QCOMPARE(newest.value(u"cleanedText"_s).toString(), u"Cleaned."_s);
        QCOMPARE(newest.value(u"cleanupMode"_s).toString(), u"regex"_s);
        QVERIFY(!array.at(1).toObject().contains(u"cleanedText"_s)); // no cleaned text: no key at all

        const QList<Transcription> restarted = loadedAfterRestart();
        QCOMPARE(restarted, history.items());
        QVERIFY(!restarted.at(1).cleanedText);
    }

    // Qt's reader drops a raw U+FEFF that opens a string: a text starting with one must come back whole.
    void textsOpeningWithAByteOrderMarkLoadWhole()
    {
        TranscriptionHistory history(&m_env->userDefaults());
        Transcription marked = record(1, u"\ufeffCleaned."_s);
        marked.rawText = u"\ufeff\ufeffraw \ufeff"_s;
        history.add(marked);
        QCOMPARE(loadedAfterRestart(), QList{marked});
    }

    void loadReadsEachRecord_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("rawTexts");
        QTest::addColumn<QStringList>("cleanupModes");
        QTest::addColumn<int>("skipped"); // kept aside as they were stored

        const QByteArray valid = R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"durationSeconds":2,)";
        QTest::newRow("text in place of rawText") << (R"([)" + valid + R"("text":"old","cleanupMode":"haiku"}])")
                                                  << QStringList{u"old"_s} << QStringList{u"haiku"_s} << 0;
        QTest::newRow("null rawText falls back to text") << (R"([)" + valid + R"("rawText":null,"text":"old"}])")
                                                         << QStringList{u"old"_s} << QStringList{u"none"_s} << 0;
        QTest::newRow("neither text gives empty, no mode gives none")
            << (R"([)" + valid + R"("cleanedText":null}])") << QStringList{QString()} << QStringList{u"none"_s} << 0;
        QTest::newRow("malformed records are skipped, the rest kept")
            << QByteArray(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","durationSeconds":1,"rawText":"no timestamp"},)"
                          R"({"timestamp":1,"durationSeconds":1,"rawText":"no id"},)"
                          R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"rawText":"no duration"},)"
                          R"({"id":"not-a-uuid","timestamp":1,"durationSeconds":1,"rawText":"bad id"},)"
                          R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":"x","durationSeconds":1},)"
                          R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"durationSeconds":1,"rawText":7},)"
                          R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1e300,"durationSeconds":1},)"
                          R"("a string", 42,)" + valid + R"("rawText":"kept","cleanupMode":"regex"}])")
            << QStringList{u"kept"_s} << QStringList{u"regex"_s} << 9;
        QTest::newRow("every record with a field of the wrong type")
            << QByteArray(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":1,"durationSeconds":"1.5","rawText":"one"},)"
                          R"({"id":"7F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","timestamp":2,"durationSeconds":"2.5","rawText":"two"}])")
            << QStringList{} << QStringList{} << 2;
    }

    void loadReadsEachRecord()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, rawTexts);
        QFETCH(QStringList, cleanupModes);
        m_env->userDefaults().setValue(TranscriptionHistory::storageKey, stored);
        TranscriptionHistory history(&m_env->userDefaults());
        history.load();
        QStringList raw, modes;
        for (const Transcription &item : history.items()) {
            raw << item.rawText;
            modes << item.cleanupMode;
        }
        QCOMPARE(raw, rawTexts);
        QCOMPARE(modes, cleanupModes);

        // The next add saves only what was read; what was not stays aside, as it was stored.
        QFETCH(int, skipped);
        history.add(record(1));
        const auto restarted = m_env->reopenUserDefaults();
        QCOMPARE(restarted->contains(TranscriptionHistory::unreadableKey), skipped > 0);
        if (skipped > 0) {
            const QJsonArray aside = QJsonDocument::fromJson(restarted->value(TranscriptionHistory::unreadableKey).toByteArray()).array();
            QCOMPARE(aside.size(), skipped);
            for (const QJsonValue &value : aside)
                QVERIFY(QJsonDocument::fromJson(stored).array().contains(value));
        }
    }

    void unreadableStoreIsKeptAsideBeforeTheNextAdd_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not json") << QByteArray("[{\"id\": tru");
        QTest::newRow("not an array") << QByteArray(R"({"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"})");
    }

    void unreadableStoreIsKeptAsideBeforeTheNextAdd()
    {
        QFETCH(QByteArray, stored);
        m_env->userDefaults().setValue(TranscriptionHistory::storageKey, stored);
        TranscriptionHistory history(&m_env->userDefaults());
        history.load();
        QVERIFY(history.items().isEmpty());

        history.add(record(1));
        QCOMPARE(storedArray(m_env->userDefaults()).size(), 1);
        QCOMPARE(m_env->reopenUserDefaults()->value(TranscriptionHistory::unreadableKey).toByteArray(), stored);

        // A second damaged store does not replace what the first one left aside.
        m_env->userDefaults().setValue(TranscriptionHistory::storageKey, QByteArray("damaged again"));
        TranscriptionHistory later(&m_env->userDefaults());
        later.load();
        later.add(record(2));
        const auto restarted = m_env->reopenUserDefaults();
        QCOMPARE(restarted->value(TranscriptionHistory::unreadableKey).toByteArray(), stored);
        QCOMPARE(restarted->value(TranscriptionHistory::unreadableKey + u".2"_s).toByteArray(), QByteArray("damaged again"));
    }

    void unreadableStoreIsKeptAsideOnceOverLaunches_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not json") << QByteArray("[{\"id\": tru");
        QTest::newRow("one bad record") << QByteArray(R"([{"id":"6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B","rawText":"x"}])");
    }

    // Launches without a dictation meet the same stored bytes each time: one copy aside, not one a launch.
    void unreadableStoreIsKeptAsideOnceOverLaunches()
    {
        QFETCH(QByteArray, stored);
        m_env->userDefaults().setValue(TranscriptionHistory::storageKey, stored);
        m_env->userDefaults().sync();
        for (int launch = 0; launch < 3; ++launch) {
            const auto settings = m_env->reopenUserDefaults();
            TranscriptionHistory history(settings.get());
            history.load();
        }
        const auto restarted = m_env->reopenUserDefaults();
        QVERIFY(restarted->contains(TranscriptionHistory::unreadableKey));
        QVERIFY(!restarted->contains(TranscriptionHistory::unreadableKey + u".2"_s));
    }

    void clearStoresAnEmptyArray()
    {
        TranscriptionHistory history(&m_env->userDefaults());
        history.add(record(1));
        history.clear();
        QVERIFY(history.items().isEmpty());
        QCOMPARE(m_env->reopenUserDefaults()->value(TranscriptionHistory::storageKey).toByteArray(), "[]");
        QVERIFY(loadedAfterRestart().isEmpty());
    }

    void longStoredListLoadsWholeAndShrinksAtTheNextAdd()
    {
        QList<Transcription> many;
        for (int n = 0; n < 60; ++n)
            many.append(record(n));
        m_env->userDefaults().setValue(TranscriptionHistory::storageKey, TranscriptionHistory::encode(many));
        TranscriptionHistory history(&m_env->userDefaults());
        history.load();
        QCOMPARE(history.items().size(), 60);
        history.add(record(99));
        QCOMPARE(history.items().size(), 50);
        QCOMPARE(history.items().first().rawText, u"raw 99"_s);
    }

    void noStoredEntryKeepsTheListAndWritesNothing()
    {
        TranscriptionHistory history(&m_env->userDefaults());
        history.load();
        QVERIFY(history.items().isEmpty());
        QVERIFY(!m_env->userDefaults().contains(TranscriptionHistory::storageKey));
    }
};

QTEST_GUILESS_MAIN(TranscriptionHistoryTest)
#include "TranscriptionHistory.moc"
