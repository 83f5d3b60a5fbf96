// Every place the application writes the user's data in, with a link planted at its folder, as the user
// meets it: the application as main() wires it (tests/app/MeetingFaultChild.cpp) records a meeting, hands a
// dictation's audio and window picture to the Workbench, keeps its settings, or downloads its speech model
// from a loopback mirror. The configuration and data roots themselves (~/.config, ~/.local/share) are such
// places too. A link to a folder of the user's own is followed (below the test's folder in the sticky
// /tmp); a link into another user's folder, or into one that anyone may write into, is refused: nothing in
// that folder is written, renamed or changed, and the user is told (the meetings tab's message, the main
// window's notice that settings are not kept, else the log line).
#include "meetings/MeetingRecordingService.h"
#include "platform/audio/WavFormat.h"
#include "platform/whisper/ModelDownloader.h"
#include "TestModels.h"
#include "workbench/WorkbenchStore.h"

#include "FakeHttpServer.h"
#include "FolderListing.h"
#include "MeetingChild.h"
#include "PlantedLink.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace MeetingChild;

namespace {

constexpr auto kModelName = "ggml-large-v3-turbo-q8_0.bin";

bool hasEntryEnding(const QString &folder, const QString &suffix)
{
    const QStringList names = QDir(folder).entryList(QDir::Files);
    return std::any_of(names.cbegin(), names.cend(), [&](const QString &name) { return name.endsWith(suffix); });
}

} // namespace

class StorageLinksDesktopTest : public QObject
{
    Q_OBJECT

private:
    QByteArray m_model;

    static QString dataFolder(const QString &relative)
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(relative);
    }

    // Where each writing path keeps its data, and what the application says when it refuses that folder.
    static QString folderOf(const QString &place)
    {
        if (place == u"new meeting")
            return MeetingRecordingService::meetingsDirectory();
        if (place == u"Workbench audio")
            return QDir(WorkbenchStore::defaultRootFolder()).filePath(u"audio"_s);
        if (place == u"Workbench picture")
            return QDir(WorkbenchStore::defaultRootFolder()).filePath(u"screenshots"_s);
        if (place == u"Workbench index")
            return WorkbenchStore::defaultRootFolder();
        if (place == u"settings")
            return QDir(configurationRoot()).filePath(u"Quorvel"_s);
        if (place == u"configuration root")
            return configurationRoot();
        if (place == u"data root")
            return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return ModelDownloader::defaultCacheFolder();
    }
    static QString configurationRoot() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }
    // Where the link leads, for the settings file: the settings folder itself, or the root above it.
    static QString settingsFileIn(const QString &place, const QString &target)
    {
        return QDir(target).filePath(place == u"settings" ? u"Quorvel.ini"_s : u"Quorvel/Quorvel.ini"_s);
    }
    static bool keepsSettings(const QString &place) { return place == u"settings" || place == u"configuration root"; }
    static QString refusalLine(const QString &place, const QString &folder)
    {
        const QString notOurs = folder + u" is not a folder of ours"_s;
        if (place == u"new meeting")
            return u"tab error Could not save the meeting: "_s + notOurs;
        if (place == u"Workbench audio")
            return u"[STORAGE] Audio copy failed: "_s + notOurs;
        if (place == u"Workbench picture")
            return u"[STORAGE] Screenshot write failed: "_s + notOurs;
        if (place == u"Workbench index")
            return u"[STORAGE] No store: "_s + notOurs; // nor then anything to save
        if (place == u"settings")
            return u"Not using the settings in "_s + folder + u": "_s + notOurs + u": "_s;
        if (place == u"configuration root") {
            const QString settings = folder + u"/Quorvel"_s;
            return u"Not using the settings in "_s + settings + u": "_s + settings + u" is not a folder of ours: "_s;
        }
        if (place == u"data root")
            return u"[STORAGE] No store: "_s + folder + u"/Kestrin/Workbench is not a folder of ours"_s;
        return u"[LocalWhisper] LOAD FAILED: Cannot keep the model: "_s + notOurs;
    }

    // What the application wrote where the link leads, once it has been written.
    static bool written(const QString &place, const QString &target, Application &app)
    {
        if (place == u"new meeting") {
            const QString id = QFileInfo(app.lineStarting(u"started "_s)).fileName();
            return !id.isEmpty() && QFileInfo(QDir(target).filePath(id + u"/mic.wav"_s)).size() > kPcmWavHeaderBytes;
        }
        if (place == u"Workbench audio")
            return hasEntryEnding(target, u".wav"_s);
        if (place == u"data root")
            return hasEntryEnding(QDir(target).filePath(u"Kestrin/Workbench/audio"_s), u".wav"_s);
        if (place == u"Workbench picture")
            return hasEntryEnding(target, u".jpg"_s);
        if (place == u"Workbench index")
            return hasLine(app, u"[STORAGE] Saved 1 recordings"_s);
        if (keepsSettings(place)) {
            // What the application set, not what stood there before.
            QFile settings(settingsFileIn(place, target));
            return settings.open(QIODevice::ReadOnly) && settings.readAll().contains("cleanupLevel=polished");
        }
        return app.said(u"[LocalWhisper] Model loaded successfully!"_s);
    }

    static bool hasLine(const Application &app, const QString &text)
    {
        return std::any_of(app.lines().cbegin(), app.lines().cend(), [&](const QString &line) { return line.contains(text); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_MEETING_CHILD").isEmpty(), "QUORVEL_MEETING_CHILD is not set");
        m_model = testModelBytes(quorvel::tools::ModelShape::toy());
        QVERIFY(!m_model.isEmpty());
    }

    void writesFollowTheLinkPolicy_data()
    {
        PlantedLink::addRows({u"new meeting"_s, u"Workbench audio"_s, u"Workbench picture"_s, u"Workbench index"_s,
                              u"settings"_s, u"model download"_s, u"configuration root"_s, u"data root"_s});
    }

    void writesFollowTheLinkPolicy()
    {
        QFETCH(QString, place);
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        TestEnvironment environment;
        PlantedLink planted(folderOf(place), kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        // What the folder's owner keeps there: a file of theirs, and where one is read at start-up, one that
        // a reader would set aside (an index that no Quorvel wrote, a file of the model's name that is not
        // the model) or the settings they made.
        planted.seed(u"notes.txt"_s, "the folder's owner's own\n");
        if (place == u"Workbench index")
            planted.seed(u"recordings.json"_s, "not an index of ours\n");
        if (keepsSettings(place))
            planted.seed(u"Quorvel.ini"_s, "[General]\nlaunchAtLogin=false\n");
        if (place == u"model download")
            planted.seed(QString::fromLatin1(kModelName), "not the model\n");
        const QStringList before = folderListing(planted.target);

        FakeHttpServer mirror;
        FakeHttpServer::Response model;
        model.contentType = u"application/octet-stream"_s;
        model.body = m_model;
        mirror.route(u"GET"_s, u"/models/"_s + QString::fromLatin1(kModelName), model);
        std::optional<ChildVariable> modelUrl, modelSize, modelDigest;
        if (place == u"model download") {
            modelUrl.emplace("QUORVEL_MODEL_BASE_URL", mirror.baseUrlString() + u"/models"_s);
            modelSize.emplace("QUORVEL_MODEL_SIZE", QString::number(m_model.size()));
            modelDigest.emplace("QUORVEL_MODEL_SHA256",
                                QString::fromLatin1(QCryptographicHash::hash(m_model, QCryptographicHash::Sha256).toHex()));
        }

        // A dictation's recording and window picture, for the Workbench.
        QStringList arguments;
        QString mode = u"start-up"_s;
        if (place == u"new meeting") {
            mode = u"meeting"_s;
        } else if (keepsSettings(place)) {
            mode = u"settings"_s;
        } else if (place.startsWith(u"Workbench") || place == u"data root") {
            mode = u"workbench"_s;
            const QString wav = environment.path(u"dictation.wav"_s);
            const QString picture = environment.path(u"window.jpg"_s);
            environment.writeFile(u"dictation.wav"_s, pcmWavHeader(16000, 1, 16, 32000) + QByteArray(32000, '\x10'));
            QImage window(320, 200, QImage::Format_RGB32);
            window.fill(Qt::darkCyan);
            QVERIFY(window.save(picture, "JPG"));
            arguments = {wav, picture};
        }

        RunningApplication running(mode, arguments, Output::consoleAndLog);
        QVERIFY(running.isReady());
        Application &app = running.app();
        const QString told = refusalLine(place, planted.link);
        if (refused) {
            // Told, or (the fault) something changed there first.
            QTRY_VERIFY_WITH_TIMEOUT(hasLine(app, told) || folderListing(planted.target) != before, kWaitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(written(place, planted.target, app), kWaitMs);
        }
        QVERIFY(app.quitsCleanly());

        QCOMPARE(QFile::symLinkTarget(planted.link), planted.target);
        if (refused) {
            QCOMPARE(folderListing(planted.target), before);
            QVERIFY2(hasLine(app, told), qPrintable(told));
            if (keepsSettings(place)) {
                // Said where the user looks, naming the settings folder and what failed.
                const QString notice = app.lineStarting(u"settings notice "_s);
                QVERIFY2(notice.contains(folderOf(u"settings"_s)) && notice.contains(kind == PlantedLink::Target::worldWritableFolder ? u"writable by others"_s : u"owned by user"_s),
                         qPrintable(notice));
                // What this run kept instead went with it.
                const QString keptIn = u"Settings of this run are kept in "_s;
                const auto said = std::find_if(app.lines().cbegin(), app.lines().cend(),
                                               [&](const QString &line) { return line.contains(keptIn); });
                QVERIFY(said != app.lines().cend());
                const QString runFile = said->mid(said->indexOf(keptIn) + keptIn.size()).section(u' ', 0, 0);
                QVERIFY2(runFile.endsWith(u".ini"_s) && !QFileInfo::exists(runFile), qPrintable(*said));
            }
            return;
        }
        QVERIFY2(!hasLine(app, u" is not a folder of ours"_s), qPrintable(app.lines().join(u'\n')));
        // The user's own arrangement keeps its modes.
        QCOMPARE(folderListing(planted.target).first(), before.first());
        if (place == u"Workbench index")
            QVERIFY(QFileInfo(QDir(planted.target).filePath(u"recordings.json"_s)).size() > 2);
        if (keepsSettings(place)) {
            QFile settings(settingsFileIn(place, planted.target));
            QVERIFY(settings.open(QIODevice::ReadOnly));
            const QByteArray kept = settings.readAll();
            QVERIFY(kept.contains("cleanupLevel=polished"));
            if (place == u"settings")
                QVERIFY(kept.contains("launchAtLogin=false"));
            QCOMPARE(int(settings.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
            QVERIFY(!app.said(u"settings notice "_s));
        }
        if (place == u"model download") {
            QFile file(QDir(planted.target).filePath(QString::fromLatin1(kModelName)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == m_model);
        }
    }
};

QTEST_MAIN(StorageLinksDesktopTest)
#include "StorageLinksDesktop.moc"
