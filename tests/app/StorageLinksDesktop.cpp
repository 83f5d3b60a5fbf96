// Every place the application writes the user's data in, with a link planted at its folder, as the user
// meets it: the application as main() wires it (tests/app/MeetingFaultChild.cpp) records a meeting, hands a
// dictation's audio and window picture to the Workbench, keeps its settings, or downloads its speech model
// from a loopback mirror. The configuration and data roots themselves (~/.config, ~/.local/share) are such
// places too. A link to a folder of the user's own is followed (below the test's folder in the sticky
// /tmp); a link into another user's folder, or into one that anyone may write into, is refused: nothing in
// that folder is written, renamed or changed, and the user is told (the meetings tab's message, the main
// window's notice that settings, or meetings and the Workbench, are not kept, else the log line). The
// libraries' caches follow the cache root (~/.cache) likewise.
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
#include <QProcess>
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
    // The main window's notice that what is kept in the place is not, where it has one.
    static QString noticeOf(const QString &place)
    {
        if (keepsSettings(place))
            return u"settings notice "_s;
        return place == u"data root" ? u"data notice "_s : QString();
    }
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
            if (!noticeOf(place).isEmpty()) {
                // Said where the user looks, naming the folder and what failed.
                const QString notice = app.lineStarting(noticeOf(place));
                QVERIFY2(notice.contains(folderOf(keepsSettings(place) ? u"settings"_s : place) + u':')
                             && notice.contains(kind == PlantedLink::Target::worldWritableFolder ? u"writable by others"_s : u"owned by user"_s),
                         qPrintable(notice));
                if (keepsSettings(place)) {
                    // What this run kept instead went with it.
                    const QString keptIn = u"Settings of this run are kept in "_s;
                    const auto said = std::find_if(app.lines().cbegin(), app.lines().cend(),
                                                   [&](const QString &line) { return line.contains(keptIn); });
                    QVERIFY(said != app.lines().cend());
                    const QString runFile = said->mid(said->indexOf(keptIn) + keptIn.size()).section(u' ', 0, 0);
                    QVERIFY2(runFile.endsWith(u".ini"_s) && !QFileInfo::exists(runFile), qPrintable(*said));
                }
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
        }
        if (!noticeOf(place).isEmpty())
            QVERIFY(!app.said(noticeOf(place)));
        if (place == u"model download") {
            QFile file(QDir(planted.target).filePath(QString::fromLatin1(kModelName)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == m_model);
        }
    }

    // The cache root (~/.cache) itself, with the real binary's main window and overlay shown, so that Qt,
    // Qt5Compat's effects and Mesa compile their shaders: an accepted root gets their caches as before; a
    // refused one gets nothing, the effects' cache going to the private temporary folder instead.
    void toolkitCachesFollowTheCacheRoot_data() { PlantedLink::addRows(); }

    void toolkitCachesFollowTheCacheRoot()
    {
        QFETCH(PlantedLink::Target, kind);
        QFETCH(bool, refused);
        QVERIFY2(!qEnvironmentVariable("QUORVEL_BINARY").isEmpty(), "QUORVEL_BINARY is not set");
        TestEnvironment environment;
        QVERIFY(QDir().mkpath(environment.path(u"config/Quorvel"_s)));
        environment.writeFile(u"config/Quorvel/Quorvel.ini"_s, "[General]\nhasCompletedOnboarding=true\n");
        PlantedLink planted(qEnvironmentVariable("XDG_CACHE_HOME"), kind);
        if (!planted.unavailable.isEmpty())
            QSKIP(qPrintable(planted.unavailable));
        planted.seed(u"notes.txt"_s, "the folder's owner's own\n");
        const QStringList before = folderListing(planted.target);

        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        // The libraries keep their caches as they do for a user, not as this test's other starts.
        variables.remove(u"QT_DISABLE_SHADER_DISK_CACHE"_s);
        variables.remove(u"MESA_SHADER_CACHE_DISABLE"_s);
        variables.insert(u"QUORVEL_INSTANCE_NAME"_s, environment.path(u"runtime/instance.socket"_s));
        variables.insert(u"QUORVEL_MODEL_BASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        variables.insert(u"SUPABASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        QProcess app;
        app.setProcessEnvironment(variables);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        const auto came = [&](const QByteArray &line) {
            output += app.readAll();
            return output.contains(line);
        };
        const auto end = qScopeGuard([&app] {
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(kWaitMs);
            }
        });
        app.start(qEnvironmentVariable("QUORVEL_BINARY"), {});
        QVERIFY(app.waitForStarted(kWaitMs));
        // Past its start-up, with the main window shown; then the role key held, which shows the overlay.
        QVERIFY2(QTest::qWaitFor([&] { return came("Event tap created") && came("LOAD FAILED"); }, kWaitMs),
                 output.constData());
        const QString temporary = environment.path(u"runtime/quorvel"_s);
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"keydown"_s, u"Menu"_s}), 0);
        const bool recording = QTest::qWaitFor(
            [&] { return !QDir(temporary).entryList({u"dictation_*.wav"_s}, QDir::Files).isEmpty(); }, kWaitMs);
        QCOMPARE(QProcess::execute(u"xdotool"_s, {u"keyup"_s, u"Menu"_s}), 0);
        QVERIFY2(recording, output.constData());

        // What rendering left behind: in the root where it is accepted, in the private folder where not (so a
        // run that rendered nothing cannot pass), or (the fault) anything written in the refused root first.
        const QString movedEffects = QDir(temporary).filePath(u"cache/Quorvel/Quorvel"_s);
        const auto has = [](const QString &folder, const QString &pattern) {
            return !QDir(folder).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
        };
        const bool rendered = QTest::qWaitFor(
            [&] {
                came({});
                if (!refused)
                    return has(planted.target, u"qtshadercache-*"_s) && has(planted.target, u"mesa_shader_cache"_s)
                           && has(QDir(planted.target).filePath(u"Quorvel/Quorvel"_s), u"_qt_QGfxShaderBuilder_*"_s);
                return has(movedEffects, u"_qt_QGfxShaderBuilder_*"_s) || folderListing(planted.target) != before;
            },
            kWaitMs);
        QVERIFY2(rendered, qPrintable(folderListing(planted.target).join(u'\n') + u'\n' + QString::fromUtf8(output)));
        app.terminate();
        QVERIFY(app.waitForFinished(kWaitMs));
        came({});
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(QFile::symLinkTarget(planted.link), planted.target);
        if (refused) {
            QCOMPARE(folderListing(planted.target), before);
            QVERIFY2(came("Not letting the libraries keep their caches in "), output.constData());
        } else {
            QVERIFY(!came("Not letting the libraries keep their caches"));
        }
    }
};

QTEST_MAIN(StorageLinksDesktopTest)
#include "StorageLinksDesktop.moc"
