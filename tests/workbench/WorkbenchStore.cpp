#include "workbench/WorkbenchStore.h"

#include "LogCapture.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QDateTime kCreated(QDate(2026, 3, 1), QTime(10, 15, 30), Qt::UTC);

STTResult sttResult(const QString &modelId, const QString &text)
{
    STTResult result;
    result.id = QUuid::createUuid();
    result.modelId = modelId;
    result.modelName = modelId + u" name"_s;
    result.modelType = modelId == u"whisper-local" ? u"local"_s : u"cloud"_s;
    result.rawText = text;
    result.latencySeconds = 1.25;
    result.costUSD = modelId == u"whisper-local" ? 0.0 : 0.000335;
    return result;
}

WorkbenchCleanupResult cleanupResult(const QString &mode, const QString &input)
{
    WorkbenchCleanupResult result;
    result.id = QUuid::createUuid();
    result.cleanupMode = mode;
    result.inputSTTModelId = input;
    result.cleanedText = u"Cleaned."_s;
    result.latencySeconds = 0.5;
    result.costUSD = mode == u"haiku" ? 0.0003 : 0.0;
    return result;
}

// Every field set.
WorkbenchRecordingData fullRecording(const QString &audioFolder)
{
    WorkbenchRecordingData data;
    data.id = QUuid::createUuid();
    data.audioPath = QDir(audioFolder).filePath(uuidString(data.id) + u".wav"_s);
    data.createdAt = kCreated;
    data.durationSeconds = 3.46;
    data.screenshot = QByteArray("\xff\xd8jpeg bytes\xff\xd9", 14);
    data.appContextName = u"Visual Studio Code"_s;
    data.appContextBundleId = u"code"_s;
    data.appContextCategory = u"codeEditor"_s;
    STTResult local = sttResult(u"whisper-local"_s, u"hello world"_s);
    local.rating = ResultRating::up;
    local.notes = u"good"_s;
    STTResult cloud = sttResult(u"groq-whisper"_s, QString());
    cloud.error = u"HTTP 503"_s;
    cloud.rating = ResultRating::down;
    data.sttResults = {local, cloud};
    WorkbenchCleanupResult haiku = cleanupResult(u"haiku"_s, u"whisper-local"_s);
    haiku.rating = ResultRating::down;
    haiku.notes = u"too formal"_s;
    haiku.error = u"kept"_s;
    data.cleanupResults = {cleanupResult(u"regex"_s, u"whisper-local"_s), haiku};
    data.bestSTTModelId = u"whisper-local"_s;
    data.bestCleanupId = haiku.id;
    data.notes = u"kitchen, fan on"_s;
    data.tags = {u"noisy"_s, u"accent"_s};
    return data;
}

// The smallest record the decoder accepts, for the tables that change one member of it.
QJsonObject minimalStoredRecording()
{
    return QJsonObject{{u"id"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s},
                       {u"createdAt"_s, u"2026-03-01T10:15:30Z"_s},
                       {u"durationSeconds"_s, 2},
                       {u"audioFilename"_s, u"6F9619FF-8B86-D011-B42D-00C04FC964FF.wav"_s},
                       {u"sttResults"_s, QJsonArray()},
                       {u"cleanupResults"_s, QJsonArray()},
                       {u"notes"_s, u""_s},
                       {u"tags"_s, QJsonArray()}};
}

QJsonObject storedSTTResult()
{
    return QJsonObject{{u"id"_s, u"0F0E0D0C-0B0A-0908-0706-050403020100"_s}, {u"modelId"_s, u"groq-whisper"_s},
                       {u"modelName"_s, u"Groq Whisper"_s}, {u"modelType"_s, u"cloud"_s},
                       {u"rawText"_s, u"hi"_s}, {u"latencySeconds"_s, 0.4}, {u"costUSD"_s, 0.000335}};
}

QByteArray indexOf(const QJsonObject &record)
{
    return QJsonDocument(QJsonArray{record}).toJson();
}

int fileMode(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class WorkbenchStoreTest : public QObject
{
    Q_OBJECT

private:
    std::optional<TestEnvironment> m_env;
    std::optional<WorkbenchStore> m_store;

    QString writeIndex(const QByteArray &bytes) const
    {
        QFile file(m_store->indexPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the index");
        return file.fileName();
    }

    QStringList keptAside() const
    {
        return QDir(m_store->rootFolder()).entryList({u"recordings.json.unreadable-*"_s}, QDir::Files | QDir::System);
    }

private Q_SLOTS:
    void init()
    {
        m_env.emplace();
        m_store.emplace(m_env->path(u"Workbench"_s));
    }

    void defaultFolderIsTheKestrinDataFolder()
    {
        const QString root = WorkbenchStore::defaultRootFolder();
        QVERIFY(root.endsWith(u"/Kestrin/Workbench"_s));
        QVERIFY(root.startsWith(m_env->root())); // never the developer's own data
    }

    void roundTrip_data()
    {
        QTest::addColumn<bool>("everyField");
        QTest::newRow("every field set") << true;
        QTest::newRow("optional fields missing") << false;
    }

    void roundTrip()
    {
        QFETCH(bool, everyField);
        WorkbenchRecordingData full = fullRecording(m_store->audioFolder());
        WorkbenchRecordingData bare;
        bare.id = QUuid::createUuid();
        bare.audioPath = QDir(m_store->audioFolder()).filePath(uuidString(bare.id) + u".wav"_s);
        bare.createdAt = kCreated.addMSecs(750); // the fraction is not stored
        const WorkbenchRecordingData original = everyField ? full : bare;
        QVERIFY(m_store->saveRecordings({original, fullRecording(m_store->audioFolder())}));

        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 2);
        WorkbenchRecordingData expected = original;
        expected.createdAt = kCreated;
        QCOMPARE(loaded.first(), expected);
        QCOMPARE(loaded.first().createdAt.timeSpec(), Qt::UTC);

        QFile index(m_store->indexPath());
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(index.readAll()).array().first().toObject();
        QCOMPARE(stored.value(u"id"_s).toString(), uuidString(original.id));
        QCOMPARE(stored.value(u"createdAt"_s).toString(), u"2026-03-01T10:15:30Z"_s);
        QCOMPARE(stored.value(u"audioFilename"_s).toString(), uuidString(original.id) + u".wav"_s);
        QCOMPARE(stored.value(u"hasScreenshot"_s).toBool(), everyField);
        QCOMPARE(stored.contains(u"appContextName"_s), everyField);
        QCOMPARE(stored.contains(u"bestCleanupId"_s), everyField);
        if (everyField) {
            const QJsonObject local = stored.value(u"sttResults"_s).toArray().first().toObject();
            const QJsonObject regex = stored.value(u"cleanupResults"_s).toArray().first().toObject();
            QCOMPARE(local.value(u"rating"_s).toString(), u"up"_s);
            QVERIFY(!regex.contains(u"notes"_s) && !regex.contains(u"rating"_s) && !regex.contains(u"error"_s));
            QVERIFY(!local.contains(u"isProcessing"_s));
        }
    }

    void textNeedingEscapesRoundTrips_data()
    {
        QTest::addColumn<QString>("tricky");
        QTest::newRow("quotes, backslashes, controls, beyond ASCII")
            << u"He said \"hi\" \\ C:\\path\nnext line\ttab \u0001\u001f caf\u00e9 \U0001F600 \u2028 </x>"_s;
        // Qt's reader drops a raw U+FEFF that opens a string: the audio file would name another file.
        QTest::newRow("byte-order marks, opening and inside") << u"\ufeff\ufeffol \ufeff.wav"_s;
    }

    void textNeedingEscapesRoundTrips()
    {
        QFETCH(QString, tricky);
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        data.audioPath = QDir(m_store->audioFolder()).filePath(QString(tricky).remove(u'/')); // a plain name
        data.notes = tricky;
        data.tags = {tricky, QString()};
        data.sttResults[0].rawText = tricky;
        data.sttResults[0].notes = tricky;
        data.cleanupResults[0].cleanedText = tricky;
        data.appContextName = tricky;
        data.durationSeconds = 0.1 + 0.2; // needs all 17 digits to read back the same
        data.sttResults[0].latencySeconds = 1e-7;
        QVERIFY(m_store->saveRecordings({data}));
        QCOMPARE(m_store->loadRecordings(), QList{data});
    }

    void indexIsPrettyPrintedWithSortedKeys()
    {
        QVERIFY(m_store->saveRecordings({fullRecording(m_store->audioFolder())}));
        QFile index(m_store->indexPath());
        QVERIFY(index.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(index.readAll());
        const QStringList order{u"appContextBundleId"_s, u"appContextCategory"_s, u"appContextName"_s,
                                u"audioFilename"_s, u"bestCleanupId"_s, u"bestSTTModelId"_s, u"cleanupResults"_s,
                                u"createdAt"_s, u"durationSeconds"_s, u"hasScreenshot"_s, u"id"_s, u"notes"_s,
                                u"sttResults"_s, u"tags"_s};
        qsizetype previous = -1;
        for (const QString &key : order) {
            const qsizetype at = text.indexOf(u"\n        \""_s + key + u"\": "_s);
            QVERIFY2(at > previous, qPrintable(key));
            previous = at;
        }
    }

    // A save while results are still under way (an edit elsewhere, or quitting) must not make them read back
    // as finished: a transcript under way loads as not finished, a cleanup under way not at all.
    void resultsUnderWayDoNotLoadAsFinished()
    {
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        data.sttResults[1] = sttResult(u"groq-whisper"_s, QString());
        data.sttResults[1].latencySeconds = 0.0;
        data.sttResults[1].isProcessing = true;
        WorkbenchCleanupResult cleaning = cleanupResult(u"haiku"_s, u"whisper-local"_s);
        cleaning.cleanedText.clear();
        cleaning.isProcessing = true;
        data.cleanupResults.append(cleaning);
        QVERIFY(m_store->saveRecordings({data}));
        const WorkbenchRecordingData loaded = m_store->loadRecordings().first();
        const STTResult unfinished = loaded.sttResults.at(1);
        QCOMPARE(unfinished.id, data.sttResults[1].id);
        QVERIFY(!unfinished.isProcessing);
        QCOMPARE(unfinished.error, std::optional(WorkbenchStore::unfinishedError));
        QVERIFY(!unfinished.isUsable());
        QCOMPARE(loaded.sttResults.at(0), data.sttResults.at(0));
        QCOMPARE(loaded.cleanupResults, data.cleanupResults.first(2));
    }

    void lenientReading_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("check");

        QJsonObject lowerCaseId = minimalStoredRecording();
        lowerCaseId[u"id"_s] = u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s;
        QTest::newRow("lower-case id reads") << lowerCaseId << u"same id"_s;

        QJsonObject unknownKeys = minimalStoredRecording();
        unknownKeys[u"futureField"_s] = QJsonArray{1, 2};
        QJsonObject unknownInResult = storedSTTResult();
        unknownInResult[u"confidence"_s] = 0.9;
        unknownKeys[u"sttResults"_s] = QJsonArray{unknownInResult};
        QTest::newRow("unknown keys are ignored") << unknownKeys << u"one stt result"_s;

        QJsonObject badResultId = minimalStoredRecording();
        QJsonObject result = storedSTTResult();
        result[u"id"_s] = u"result-1"_s;
        result[u"rating"_s] = u"meh"_s;
        badResultId[u"sttResults"_s] = QJsonArray{result};
        QTest::newRow("invalid result id gets a new one, unknown rating unrated") << badResultId << u"new result id"_s;

        QJsonObject badBest = minimalStoredRecording();
        badBest[u"bestCleanupId"_s] = u"best"_s;
        badBest[u"bestSTTModelId"_s] = u"groq-whisper"_s;
        QTest::newRow("invalid best cleanup id reads as none") << badBest << u"no best cleanup"_s;

        QJsonObject nulls = minimalStoredRecording();
        nulls[u"appContextName"_s] = QJsonValue::Null;
        nulls[u"hasScreenshot"_s] = QJsonValue::Null;
        QTest::newRow("null optional values read as absent") << nulls << u"no context"_s;

        QJsonObject offset = minimalStoredRecording();
        offset[u"createdAt"_s] = u"2026-03-01T12:15:30+02:00"_s;
        QTest::newRow("date with an offset") << offset << u"same time"_s;
    }

    void lenientReading()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, check);
        writeIndex(indexOf(record));
        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 1);
        const WorkbenchRecordingData &data = loaded.first();
        QCOMPARE(data.createdAt, kCreated);
        if (check == u"same id")
            QCOMPARE(uuidString(data.id), u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s);
        else if (check == u"one stt result")
            QCOMPARE(data.sttResults.size(), 1);
        else if (check == u"new result id") {
            QVERIFY(!data.sttResults.first().id.isNull());
            QCOMPARE(data.sttResults.first().rating, std::optional<ResultRating>());
            QCOMPARE(data.sttResults.first().notes, QString());
        } else if (check == u"no best cleanup") {
            QCOMPARE(data.bestCleanupId, std::optional<QUuid>());
            QCOMPARE(data.bestSTTModelId, std::optional(u"groq-whisper"_s));
            QVERIFY(m_store->saveRecordings(loaded));
            QFile index(m_store->indexPath());
            QVERIFY(index.open(QIODevice::ReadOnly));
            QVERIFY(!index.readAll().contains("bestCleanupId"));
        } else if (check == u"no context") {
            QCOMPARE(data.appContextName, std::optional<QString>());
            QVERIFY(!data.screenshot);
        }
        QVERIFY(keptAside().isEmpty());
    }

    void aPictureNeedsTheFlagToLoad()
    {
        QJsonObject record = minimalStoredRecording();
        const QString pictureName = u"6F9619FF-8B86-D011-B42D-00C04FC964FF.jpg"_s;
        QFile picture(QDir(m_store->screenshotFolder()).filePath(pictureName));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("jpeg");
        picture.close();
        writeIndex(indexOf(record));
        QVERIFY(!m_store->loadRecordings().first().screenshot);
        record[u"hasScreenshot"_s] = true;
        writeIndex(indexOf(record));
        QCOMPARE(m_store->loadRecordings().first().screenshot, std::optional(QByteArray("jpeg")));
    }

    void unreadableIndexIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const auto without = [](const QString &key) {
            QJsonObject record = minimalStoredRecording();
            record.remove(key);
            return indexOf(record);
        };
        const auto with = [](const QString &key, const QJsonValue &value) {
            QJsonObject record = minimalStoredRecording();
            record[key] = value;
            return indexOf(record);
        };
        QTest::newRow("malformed JSON") << QByteArray("[{\"id\": ");
        QTest::newRow("not an array") << QByteArray("{}");
        QTest::newRow("missing notes") << without(u"notes"_s);
        QTest::newRow("missing audio file name") << without(u"audioFilename"_s);
        QTest::newRow("duration as text") << with(u"durationSeconds"_s, u"2"_s);
        QTest::newRow("tags with a number") << with(u"tags"_s, QJsonArray{u"a"_s, 1});
        QTest::newRow("date with a fraction") << with(u"createdAt"_s, u"2026-03-01T10:15:30.5Z"_s);
        QTest::newRow("date without zone") << with(u"createdAt"_s, u"2026-03-01T10:15:30"_s);
        QTest::newRow("not a date") << with(u"createdAt"_s, u"yesterday"_s);
        QTest::newRow("hasScreenshot as text") << with(u"hasScreenshot"_s, u"yes"_s);
        QJsonObject result = storedSTTResult();
        result.remove(u"modelType"_s);
        QTest::newRow("result missing its type") << with(u"sttResults"_s, QJsonArray{result});
        QJsonArray two{minimalStoredRecording(), QJsonObject{{u"id"_s, u"x"_s}}};
        QTest::newRow("one bad record of two") << QJsonDocument(two).toJson();
    }

    void unreadableIndexIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        writeIndex(bytes);
        LogCapture log;
        QVERIFY(m_store->loadRecordings().isEmpty());
        QCOMPARE(log.count(u"[STORAGE] Load failed: "_s), 1);

        // The next save writes a new index and the unreadable one stays whole beside it.
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        QVERIFY(m_store->saveRecordings({data}));
        const QStringList aside = keptAside();
        QCOMPARE(aside.size(), 1);
        QFile kept(QDir(m_store->rootFolder()).filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        QCOMPARE(m_store->loadRecordings().size(), 1);
    }

    void noIndexIsAnEmptyWorkbench()
    {
        LogCapture log;
        QVERIFY(m_store->loadRecordings().isEmpty());
        QVERIFY(log.texts(u"WorkbenchStorage"_s).isEmpty());
    }

    void invalidIdKeepsItsFiles()
    {
        QJsonObject record = minimalStoredRecording();
        record[u"id"_s] = u"recording-7"_s;
        record[u"audioFilename"_s] = u"recording-7.wav"_s;
        record[u"hasScreenshot"_s] = true;
        const QDir audio(m_store->audioFolder());
        const QDir pictures(m_store->screenshotFolder());
        for (const auto &[path, bytes] : {std::pair{audio.filePath(u"recording-7.wav"_s), QByteArray("RIFF audio")},
                                          std::pair{pictures.filePath(u"recording-7.jpg"_s), QByteArray("jpeg")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        writeIndex(indexOf(record));

        const QList<WorkbenchRecordingData> first = m_store->loadRecordings();
        QCOMPARE(first.size(), 1);
        QVERIFY(!first.first().id.isNull());
        QCOMPARE(QFileInfo(first.first().audioPath).fileName(), uuidString(first.first().id) + u".wav"_s);
        QVERIFY(QFileInfo::exists(first.first().audioPath));
        QCOMPARE(first.first().screenshot, std::optional(QByteArray("jpeg")));

        QVERIFY(m_store->saveRecordings(first));
        const QList<WorkbenchRecordingData> second = m_store->loadRecordings();
        QCOMPARE(second.first().id, first.first().id);
        QFile sound(second.first().audioPath);
        QVERIFY(sound.open(QIODevice::ReadOnly));
        QCOMPARE(sound.readAll(), QByteArray("RIFF audio"));
        QCOMPARE(second.first().screenshot, std::optional(QByteArray("jpeg")));
    }

    // The renamed files are found again by a second start without any save in between: the load itself
    // writes the index under the new id.
    void replacedIdKeepsItsFilesWithoutASave()
    {
        QJsonObject record = minimalStoredRecording();
        record[u"id"_s] = u"recording-7"_s;
        record[u"audioFilename"_s] = u"recording-7.wav"_s;
        record[u"hasScreenshot"_s] = true;
        QVERIFY(QFileInfo(m_store->audioFolder()).isDir() && QFileInfo(m_store->screenshotFolder()).isDir());
        m_env->writeFile(u"Workbench/audio/recording-7.wav"_s, "RIFF audio");
        m_env->writeFile(u"Workbench/screenshots/recording-7.jpg"_s, "jpeg");
        writeIndex(indexOf(record));

        const QList<WorkbenchRecordingData> first = m_store->loadRecordings();
        QCOMPARE(first.size(), 1);
        const QList<WorkbenchRecordingData> second = WorkbenchStore(m_store->rootFolder()).loadRecordings();
        QCOMPARE(second.size(), 1);
        QCOMPARE(second.first().id, first.first().id);
        QCOMPARE(contentOf(second.first().audioPath), QByteArray("RIFF audio"));
        QCOMPARE(second.first().screenshot, std::optional(QByteArray("jpeg")));
        QCOMPARE(fileMode(m_store->indexPath()), 0600);
    }

    // Records sharing one id (an index merged by hand, or copied records): the first keeps it, each later one
    // gets one of its own, with copies of the files it shared and its own files renamed, and the index is
    // written at once; every record can be told apart and opened.
    void duplicateIdsGetIdsOfTheirOwn()
    {
        const QString shared = u"6B29FC40-CA47-4E0B-9D77-3C1A1B9F0A11"_s;
        QJsonObject first = minimalStoredRecording();
        first[u"id"_s] = shared;
        first[u"audioFilename"_s] = QString(shared + u".wav"_s);
        first[u"hasScreenshot"_s] = true;
        QJsonObject sameFiles = first;
        QJsonObject ownAudio = first;
        ownAudio[u"audioFilename"_s] = u"other.wav"_s;
        QVERIFY(QFileInfo(m_store->audioFolder()).isDir() && QFileInfo(m_store->screenshotFolder()).isDir());
        m_env->writeFile(u"Workbench/audio/"_s + shared + u".wav"_s, "RIFF first");
        m_env->writeFile(u"Workbench/audio/other.wav"_s, "RIFF other");
        m_env->writeFile(u"Workbench/screenshots/"_s + shared + u".jpg"_s, "jpeg");
        writeIndex(QJsonDocument(QJsonArray{first, sameFiles, ownAudio}).toJson());

        LogCapture log;
        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 3);
        QCOMPARE(uuidString(loaded.at(0).id), shared);
        QCOMPARE(QSet<QUuid>({loaded.at(0).id, loaded.at(1).id, loaded.at(2).id}).size(), 3);
        QCOMPARE(log.count(u"is an earlier record's; it gets a new one"_s), 2);
        QCOMPARE(contentOf(loaded.at(0).audioPath), QByteArray("RIFF first"));
        QCOMPARE(contentOf(loaded.at(1).audioPath), QByteArray("RIFF first"));
        QCOMPARE(contentOf(loaded.at(2).audioPath), QByteArray("RIFF other"));
        QCOMPARE(QFileInfo(loaded.at(1).audioPath).fileName(), uuidString(loaded.at(1).id) + u".wav"_s);
        QCOMPARE(QFileInfo(loaded.at(2).audioPath).fileName(), uuidString(loaded.at(2).id) + u".wav"_s);
        for (const WorkbenchRecordingData &recording : loaded)
            QCOMPARE(recording.screenshot, std::optional(QByteArray("jpeg")));

        // Written during the load: the next start finds the same three.
        const QList<WorkbenchRecordingData> again = WorkbenchStore(m_store->rootFolder()).loadRecordings();
        QCOMPARE(again.size(), 3);
        for (qsizetype i = 0; i < 3; ++i) {
            QCOMPARE(again.at(i).id, loaded.at(i).id);
            QCOMPARE(again.at(i).audioPath, loaded.at(i).audioPath);
        }
    }

    // What the store reads must be its own: not through a link, not another user's.
    void aLinkedOrForeignIndexIsNotRead_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a link to an index elsewhere") << true;
        QTest::newRow("another user's index") << false;
    }

    void aLinkedOrForeignIndexIsNotRead()
    {
        QFETCH(bool, link);
        const QByteArray index = indexOf(minimalStoredRecording());
        if (link) {
            const QString elsewhere = m_env->writeFile(u"elsewhere.json"_s, index);
            QVERIFY(QFile::link(elsewhere, m_store->indexPath()));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a file to another user needs root");
            writeIndex(index);
            QCOMPARE(::chown(QFile::encodeName(m_store->indexPath()).constData(), 65534, 65534), 0);
        }
        LogCapture log;
        QVERIFY(m_store->loadRecordings().isEmpty());
        QCOMPARE(log.count(link ? u"[STORAGE] Load failed: a link"_s : u"[STORAGE] Load failed: owned by user 65534"_s), 1);
        if (link)
            QCOMPARE(contentOf(m_env->path(u"elsewhere.json"_s)), index);
    }

    void storedNamesStayInsideTheStore_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("audioFilename"); // "%1": the victim's absolute path
        QTest::newRow("parent folders") << u"not-a-uuid"_s << u"../../victim.txt"_s;
        QTest::newRow("absolute path") << u"not-a-uuid"_s << u"%1"_s;
        QTest::newRow("sub-folder") << u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s << u"sub/6F9619FF.wav"_s;
        QTest::newRow("a link out of the store") << u"not-a-uuid"_s << u"link.wav"_s;
        QTest::newRow("two dots") << u"not-a-uuid"_s << u".."_s;
    }

    // A damaged or planted index must not move, nor play, a file from elsewhere: the recording keeps its
    // text and loses only the file, and the log says so.
    void storedNamesStayInsideTheStore()
    {
        QFETCH(QString, id);
        QFETCH(QString, audioFilename);
        const QString victim = m_env->writeFile(u"victim.txt"_s, "someone's notes");
        QVERIFY(QFile::link(victim, QDir(m_store->audioFolder()).filePath(u"link.wav"_s)));
        QJsonObject record = minimalStoredRecording();
        record[u"id"_s] = id;
        record[u"audioFilename"_s] = audioFilename.contains(u"%1"_s) ? audioFilename.arg(victim) : audioFilename;
        record[u"notes"_s] = u"kept"_s;
        writeIndex(indexOf(record));

        LogCapture log;
        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().notes, u"kept"_s);
        QCOMPARE(contentOf(victim), QByteArray("someone's notes"));
        QVERIFY(QFileInfo(QDir(m_store->audioFolder()).filePath(u"link.wav"_s)).isSymLink());
        QCOMPARE(QFileInfo(loaded.first().audioPath).absolutePath(), QFileInfo(m_store->audioFolder()).absoluteFilePath());
        QCOMPARE(QFileInfo(loaded.first().audioPath).fileName(), uuidString(loaded.first().id) + u".wav"_s);
        QVERIFY(!QFileInfo::exists(loaded.first().audioPath));
        QVERIFY2(log.contains(u"[STORAGE] Record 0: ignored its audio file name"_s), qPrintable(log.texts().join(u'\n')));

        // What the next save writes stays a plain name that the next load accepts.
        QVERIFY(m_store->saveRecordings(loaded));
        log.clear();
        QCOMPARE(m_store->loadRecordings().first().audioPath, loaded.first().audioPath);
        QVERIFY(!log.contains(u"ignored its audio file name"_s));
    }

    // Start-up never blocks on what stands in the index's or a picture's place.
    void aFifoIndexOrPictureIsNotWaitedFor()
    {
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        QVERIFY(m_store->saveRecordings({data}));
        const QString picture = QDir(m_store->screenshotFolder()).filePath(uuidString(data.id) + u".jpg"_s);
        QFile::remove(picture);
        TestEnvironment::makeHostileFile(picture, TestEnvironment::HostileFile::Fifo);
        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!loaded.first().screenshot);

        QFile::remove(m_store->indexPath());
        TestEnvironment::makeHostileFile(m_store->indexPath(), TestEnvironment::HostileFile::Fifo);
        QVERIFY(m_store->loadRecordings().isEmpty());
        QCOMPARE(keptAside().size(), 1);
    }

    void storeFoldersBehindALink_data() { PlantedLink::addRows({QString(), u"audio"_s, u"screenshots"_s}); }

    // A folder of the store may be a link the user made to a folder of their own; a link into another
    // user's folder, or one anyone may write into, is refused when loading and when writing alike: the
    // index there is neither read nor moved aside, no audio, picture or index is written there, and its
    // modes stay. The log says which folder is not ours.
    void storeFoldersBehindALink()
    {
        QFETCH(QString, place);
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        const QString root = m_env->path(u"data/Kestrin/Workbench"_s);
        const QString linkedPath = place.isEmpty() ? root : QDir(root).filePath(place);
        PlantedLink planted(linkedPath, kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        if (place.isEmpty())
            planted.seed(u"recordings.json"_s, "not an index of ours");

        LogCapture log;
        const WorkbenchStore store(root);
        const QList<WorkbenchRecordingData> loaded = store.loadRecordings();
        QVERIFY(loaded.isEmpty());
        const QString source = m_env->writeFile(u"workbench_1.wav"_s, "RIFF new");
        const WorkbenchRecordingData data = fullRecording(store.audioFolder());
        const std::optional<QString> audio = store.copyAudioIntoStore(source, data.id);
        const bool saved = store.saveRecordings({data});
        const QString picture = uuidString(data.id) + u".jpg"_s;
        if (!refused) {
            QVERIFY(audio && saved);
            QVERIFY(QFileInfo::exists(QDir(store.audioFolder()).filePath(uuidString(data.id) + u".wav"_s)));
            QVERIFY(QFileInfo::exists(QDir(store.screenshotFolder()).filePath(picture)));
            QVERIFY(QFileInfo::exists(QDir(planted.target).filePath(place.isEmpty() ? u"recordings.json"_s : place == u"audio"
                                                                        ? uuidString(data.id) + u".wav"_s : picture)));
            QCOMPARE(fileMode(planted.target), 0755);
            return;
        }
        QCOMPARE(bool(audio), place == u"screenshots");
        QCOMPARE(saved, !place.isEmpty());
        QVERIFY2(planted.targetUntouched(), qPrintable(planted.targetEntries().join(u' ')));
        QVERIFY2(log.contains(u"%1 is not a folder of ours"_s.arg(linkedPath)), qPrintable(log.texts().join(u'\n')));
    }

    // Speech and pictures of the user's screen: for the user alone, whatever the umask.
    void theStoreIsPrivate()
    {
        const mode_t umaskBefore = ::umask(022);
        const WorkbenchStore store(m_env->path(u"data/Kestrin/Workbench"_s));
        const QString source = m_env->writeFile(u"workbench_1.wav"_s, "RIFF new");
        WorkbenchRecordingData data = fullRecording(store.audioFolder());
        const std::optional<QString> audio = store.copyAudioIntoStore(source, data.id);
        const bool saved = store.saveRecordings({data});
        ::umask(umaskBefore);
        QVERIFY(audio && saved);
        for (const QString &folder : {m_env->path(u"data/Kestrin"_s), store.rootFolder(), store.audioFolder(), store.screenshotFolder()})
            QCOMPARE(fileMode(folder), 0700);
        for (const QString &file : {*audio, store.indexPath(), QDir(store.screenshotFolder()).filePath(uuidString(data.id) + u".jpg"_s)})
            QCOMPARE(fileMode(file), 0600);
    }

    void nonFiniteNumbersAreWrittenAsZero()
    {
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        data.durationSeconds = std::numeric_limits<double>::infinity();
        data.sttResults[0].latencySeconds = std::numeric_limits<double>::quiet_NaN();
        data.cleanupResults[1].costUSD = -std::numeric_limits<double>::infinity();
        QVERIFY(m_store->saveRecordings({data}));
        const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().durationSeconds, 0.0);
        QCOMPARE(loaded.first().sttResults[0].latencySeconds, 0.0);
        QCOMPARE(loaded.first().cleanupResults[1].costUSD, 0.0);
    }

    void picturesAreWrittenOnce()
    {
        WorkbenchRecordingData data = fullRecording(m_store->audioFolder());
        QVERIFY(m_store->saveRecordings({data}));
        const QString path = QDir(m_store->screenshotFolder()).filePath(uuidString(data.id) + u".jpg"_s);
        QFile picture(path);
        QVERIFY(picture.open(QIODevice::ReadOnly));
        QCOMPARE(picture.readAll(), *data.screenshot);
        picture.close();
        // Marked on disk: a rewrite would restore the recording's bytes.
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("marker");
        picture.close();
        data.notes = u"edited"_s;
        QVERIFY(m_store->saveRecordings({data}));
        QVERIFY(picture.open(QIODevice::ReadOnly));
        QCOMPARE(picture.readAll(), QByteArray("marker"));
        QVERIFY(QDir(m_store->screenshotFolder()).entryList(QDir::Files).size() == 1); // no temporary left
    }

    void copyingAudioIn()
    {
        const QString source = m_env->writeFile(u"workbench_1.wav"_s, "RIFF new");
        const QUuid id = QUuid::createUuid();
        const std::optional<QString> copied = m_store->copyAudioIntoStore(source, id);
        QCOMPARE(copied, std::optional(QDir(m_store->audioFolder()).filePath(uuidString(id) + u".wav"_s)));
        QVERIFY(QFileInfo::exists(source)); // the caller removes its file

        // An existing file of that name is kept.
        const QString other = m_env->writeFile(u"workbench_2.wav"_s, "RIFF other");
        QCOMPARE(m_store->copyAudioIntoStore(other, id), copied);
        QFile kept(*copied);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("RIFF new"));

        LogCapture log;
        QCOMPARE(m_store->copyAudioIntoStore(m_env->path(u"missing.wav"_s), QUuid::createUuid()),
                 std::optional<QString>());
        QCOMPARE(log.count(u"[STORAGE] Audio copy failed: "_s), 1);
        QCOMPARE(QDir(m_store->audioFolder()).entryList(QDir::Files).size(), 1);
    }

    // A process killed in the middle of writing the index leaves an index that loads: the one before or
    // the new one, never a part.
    void killDuringSaveLeavesTheIndexWhole()
    {
        QList<WorkbenchRecordingData> before;
        for (int i = 0; i < 200; ++i)
            before.append(fullRecording(m_store->audioFolder()));
        QVERIFY(m_store->saveRecordings(before));
        const qint64 beforeSize = QFileInfo(m_store->indexPath()).size();
        const QDir root(m_store->rootFolder());

        for (int round = 0; round < 3; ++round) {
            QProcess saver;
            saver.start(QCoreApplication::applicationFilePath(), {u"--save-forever"_s, m_store->rootFolder()});
            QVERIFY(saver.waitForStarted(30000));
            // Caught while a write is under way: a temporary file beside the index, or the index itself
            // cut short.
            QElapsedTimer ceiling;
            ceiling.start();
            bool writing = false;
            while (!writing && ceiling.elapsed() < 30000) {
                writing = root.entryList({u"recordings.json?*"_s}, QDir::Files).size() > 0
                          || QFileInfo(m_store->indexPath()).size() < beforeSize;
            }
            saver.kill();
            QVERIFY(saver.waitForFinished(30000));
            QVERIFY(writing);
            for (const QString &leftover : root.entryList({u"recordings.json?*"_s}, QDir::Files))
                QFile::remove(root.filePath(leftover)); // a temporary file the kill left behind
            const QList<WorkbenchRecordingData> loaded = m_store->loadRecordings();
            QVERIFY2(loaded.size() == 200 || loaded.size() == 300, qPrintable(QString::number(loaded.size())));
        }
    }
};

// The child of killDuringSaveLeavesTheIndexWhole: saves a growing index until it is killed.
static int saveForever(const QString &root)
{
    WorkbenchStore store(root);
    QList<WorkbenchRecordingData> recordings;
    for (int i = 0; i < 300; ++i)
        recordings.append(fullRecording(store.audioFolder()));
    for (;;)
        store.saveRecordings(recordings);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--save-forever") == 0) {
        QCoreApplication app(argc, argv);
        return saveForever(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    WorkbenchStoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WorkbenchStore.moc"
