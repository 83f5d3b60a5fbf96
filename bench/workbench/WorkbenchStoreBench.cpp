// Loads and saves a Workbench store of 1,000 recordings, each with 4 speech-to-text results and 8 cleanup
// results, and prints the median of several runs of each step:
//
//   bench_workbench_store [--work <folder>] [--recordings n] [--runs n]
//
// Load: reading and decoding "recordings.json", then building the recording objects as the Workbench state
// does at start. Save: the snapshot the GUI thread takes, then the write on the background pool (encoding,
// the atomic write of the index; the pictures are already in the store).
#include "workbench/WorkbenchStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Text of the length a 20 s dictation yields.
QString transcript(int n)
{
    return u"So the quarterly report number %1 is ready for review on Monday, and I would like the team to "
           u"look at the figures for the northern region before we send it to the board next week."_s.arg(n);
}

WorkbenchRecordingData recording(const QString &audioFolder, int n)
{
    WorkbenchRecordingData data;
    data.id = QUuid::createUuid();
    data.audioPath = QDir(audioFolder).filePath(uuidString(data.id) + u".wav"_s);
    data.createdAt = QDateTime::currentDateTimeUtc().addSecs(-n * 60);
    data.durationSeconds = 12.5 + n % 40;
    data.appContextName = u"Mousepad"_s;
    data.appContextBundleId = u"org.xfce.mousepad"_s;
    data.appContextCategory = u"notes"_s;
    data.notes = n % 5 == 0 ? u"background noise from the street"_s : QString();
    data.tags = n % 3 == 0 ? QStringList{u"noisy"_s, u"accent"_s} : QStringList{};
    const QStringList models{u"whisper-local"_s, u"groq-whisper"_s, u"openai-whisper"_s, u"backend-whisper"_s};
    for (const QString &model : models) {
        STTResult stt;
        stt.id = QUuid::createUuid();
        stt.modelId = model;
        stt.modelName = model + u" (name)"_s;
        stt.modelType = model == u"whisper-local" ? u"local"_s : u"cloud"_s;
        stt.rawText = transcript(n);
        stt.latencySeconds = 0.5 + (n % 7) * 0.1;
        stt.costUSD = model == u"whisper-local" ? 0.0 : 0.000335;
        stt.rating = n % 4 == 0 ? std::optional(ResultRating::up) : std::nullopt;
        data.sttResults.append(stt);
    }
    for (int i = 0; i < 8; ++i) {
        WorkbenchCleanupResult cleanup;
        cleanup.id = QUuid::createUuid();
        cleanup.cleanupMode = i % 2 == 0 ? u"regex"_s : u"haiku"_s;
        cleanup.inputSTTModelId = models.at(i / 2);
        cleanup.cleanedText = transcript(n);
        cleanup.latencySeconds = 0.002 + i * 0.3;
        cleanup.costUSD = i % 2 == 0 ? 0.0 : 0.0003;
        data.cleanupResults.append(cleanup);
    }
    return data;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"com.quorvel.app.WorkbenchStorage.info=false"_s);
    QString work = QDir::temp().filePath(u"quorvel-workbench-bench"_s);
    int count = 1000, runs = 7;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == u"--work")
            work = args.at(i + 1);
        else if (args.at(i) == u"--recordings")
            count = args.at(i + 1).toInt();
        else if (args.at(i) == u"--runs")
            runs = args.at(i + 1).toInt();
    }
    QDir(work).removeRecursively();
    const WorkbenchStore store(work);
    QList<WorkbenchRecordingData> recordings;
    for (int n = 0; n < count; ++n)
        recordings.append(recording(store.audioFolder(), n));
    if (!store.saveRecordings(recordings))
        return 1;
    std::printf("%d recordings, index %.1f MB\n", count, double(QFileInfo(store.indexPath()).size()) / 1e6);

    std::vector<double> snapshot, encode, save, read, build;
    for (int run = 0; run < runs; ++run) {
        // What the GUI thread does: copy the values (implicitly shared) of every recording.
        std::vector<std::unique_ptr<WorkbenchRecording>> objects;
        QElapsedTimer timer;
        timer.start();
        const QList<WorkbenchRecordingData> loaded = store.loadRecordings();
        read.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        for (const WorkbenchRecordingData &data : loaded)
            objects.push_back(std::make_unique<WorkbenchRecording>(data));
        build.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (loaded.size() != count)
            return 1;

        timer.restart();
        QList<WorkbenchRecordingData> copies;
        copies.reserve(qsizetype(objects.size()));
        for (const auto &object : objects)
            copies.append(object->data());
        snapshot.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const QByteArray json = WorkbenchStore::encodeIndex(copies);
        encode.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        if (!store.saveRecordings(copies))
            return 1;
        save.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("load: read and decode %.1f ms, recording objects %.1f ms (median of %d)\n", median(read),
                median(build), runs);
    std::printf("save: snapshot on the GUI thread %.2f ms, write on the pool %.1f ms, of which encoding %.1f ms "
                "(median of %d)\n",
                median(snapshot), median(save), median(encode), runs);
    QDir(work).removeRecursively();
    return 0;
}
