// A new user's home after the real quorvel binary has downloaded its speech model, taken a dictation (the
// offline road, its recording kept in the Workbench), recorded a meeting and quit: every folder in it is for
// the user alone (0700) and so is every file (0600), as the README says, whatever made them (Quorvel's own
// writes, QLockFile, QSettings, the libraries under it). The test lists them all.
#include "TestModels.h"

#include "FakeHttpServer.h"
#include "OnboardedHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atspi/atspi.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 60000;
constexpr auto kModelName = "ggml-large-v3-turbo-q8_0.bin";

// Clicks the button named `name` in the application of `pid` where it shows, as a user's pointer would: the
// accessibility tree says where it is, XTest clicks there.
class ShownButtons
{
public:
    ShownButtons() { atspi_init(); }

    [[nodiscard]] bool click(qint64 pid, const QString &name)
    {
        AtspiAccessible *desktop = atspi_get_desktop(0);
        std::optional<QRect> found;
        const int count = atspi_accessible_get_child_count(desktop, nullptr);
        for (int i = 0; i < count && !found; ++i) {
            AtspiAccessible *application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (application && atspi_accessible_get_process_id(application, nullptr) == guint(pid))
                found = find(application, name.toUtf8(), 0);
            if (application)
                g_object_unref(application);
        }
        g_object_unref(desktop);
        if (!found)
            return false;
        const QPoint centre = found->center();
        return QProcess::execute(u"xdotool"_s, {u"mousemove"_s, QString::number(centre.x()), QString::number(centre.y()),
                                                u"click"_s, u"1"_s})
               == 0;
    }

private:
    static std::optional<QRect> find(AtspiAccessible *node, const QByteArray &name, int depth)
    {
        if (depth > 40)
            return std::nullopt;
        gchar *own = atspi_accessible_get_name(node, nullptr);
        const bool named = own && name == own && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON;
        g_free(own);
        if (named) {
            AtspiStateSet *states = atspi_accessible_get_state_set(node);
            const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            if (states)
                g_object_unref(states);
            AtspiComponent *component = showing ? atspi_accessible_get_component_iface(node) : nullptr;
            AtspiRect *extents = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
            std::optional<QRect> where;
            if (extents && extents->width > 0 && extents->height > 0)
                where = QRect(extents->x, extents->y, extents->width, extents->height);
            g_free(extents);
            if (component)
                g_object_unref(component);
            if (where)
                return where;
        }
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            std::optional<QRect> where = child ? find(child, name, depth + 1) : std::nullopt;
            if (child)
                g_object_unref(child);
            if (where)
                return where;
        }
        return std::nullopt;
    }
};

struct Entry {
    QString path;
    mode_t mode = 0;
};

// Every entry below `folder`, not following links.
QList<Entry> entriesBelow(const QString &folder)
{
    QList<Entry> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            entries.append({path, info.st_mode});
    }
    return entries;
}

// What is wrong with an entry's mode: folders 0700, files 0600, anything else (a socket) closed to others.
QString wrongMode(const Entry &entry)
{
    const mode_t permissions = entry.mode & 07777;
    if (S_ISDIR(entry.mode))
        return permissions == 0700 ? QString() : u"a folder of mode %1"_s.arg(permissions, 4, 8, QLatin1Char('0'));
    if (S_ISREG(entry.mode))
        return permissions == 0600 ? QString() : u"a file of mode %1"_s.arg(permissions, 4, 8, QLatin1Char('0'));
    return (permissions & 077) == 0 ? QString() : u"open to others: mode %1"_s.arg(permissions, 4, 8, QLatin1Char('0'));
}

} // namespace

class FreshHomeModesDesktopTest : public QObject
{
    Q_OBJECT

private:
    QProcess m_app;
    QString m_log;

    template<typename Condition>
    bool waitFor(Condition condition)
    {
        return QTest::qWaitFor([&] {
            m_log += QString::fromUtf8(m_app.readAllStandardError());
            return condition();
        }, kWaitMs);
    }
    bool logged(const QString &line) { return waitFor([&] { return m_log.contains(line); }); }

    // Lists every entry below `roots` with its mode; what is not for the user alone, named.
    static QStringList wronglyMade(const QStringList &roots, const QString &when)
    {
        qInfo("Everything there %s:", qPrintable(when));
        QStringList wrong;
        for (const QString &root : roots) {
            for (const Entry &entry : entriesBelow(root)) {
                const QString why = wrongMode(entry);
                qInfo("%s %04o %s", S_ISDIR(entry.mode) ? "d" : S_ISREG(entry.mode) ? "f" : "o",
                      uint(entry.mode & 07777), qPrintable(entry.path));
                if (!why.isEmpty())
                    wrong.append(u"%1 (%2): %3"_s.arg(entry.path, when, why));
            }
        }
        return wrong;
    }

    static qint64 largestFileIn(const QString &folder, const QString &pattern)
    {
        qint64 largest = -1;
        QDirIterator it(folder, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            largest = std::max(largest, QFileInfo(it.next()).size());
        return largest;
    }

private Q_SLOTS:
    void cleanup()
    {
        if (QTest::currentTestFailed())
            std::fprintf(stderr, "The application's log:\n%s\n", qPrintable(m_log));
        if (m_app.state() != QProcess::NotRunning) {
            m_app.kill();
            m_app.waitForFinished(kWaitMs);
        }
    }

    void everythingQuorvelMakesIsTheUsersAlone()
    {
        QVERIFY2(!qEnvironmentVariable("QUORVEL_BINARY").isEmpty(), "QUORVEL_BINARY is not set");
        QTemporaryDir home, runtime; // both 0700
        QVERIFY(home.isValid() && runtime.isValid());

        // The home an onboarding leaves (the onboarding itself is another test's): its settings, as Quorvel
        // keeps them. Nothing else is there.
        QProcessEnvironment environment;
        QVERIFY(makeOnboardedHome(home.path(), runtime.path(), environment));

        const QByteArray model = testModelBytes(quorvel::tools::ModelShape::toy());
        QVERIFY(!model.isEmpty());
        FakeHttpServer mirror;
        FakeHttpServer::Response served;
        served.contentType = u"application/octet-stream"_s;
        served.body = model;
        mirror.route(u"GET"_s, u"/models/"_s + QString::fromLatin1(kModelName), served);

        environment.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        environment.insert(u"QUORVEL_MODEL_BASE_URL"_s, mirror.baseUrlString() + u"/models"_s);
        environment.insert(u"QUORVEL_MODEL_SIZE"_s, QString::number(model.size()));
        environment.insert(u"QUORVEL_MODEL_SHA256"_s,
                           QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()));
        // No account: the offline road, which keeps every dictation in the Workbench.
        environment.insert(u"SUPABASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        m_app.setProcessEnvironment(environment);
        m_app.setStandardOutputFile(QProcess::nullDevice());
        m_app.start(qEnvironmentVariable("QUORVEL_BINARY"), {});
        QVERIFY(m_app.waitForStarted(kWaitMs));
        QVERIFY(logged(u"LocalWhisper loaded successfully"_s) && logged(u"Event tap created"_s));

        // A dictation: the role key held until the recording holds 1.4 s, while speech plays into the microphone.
        QProcess speech;
        speech.start(u"paplay"_s, {u"-d"_s, u"spk"_s, qEnvironmentVariable("QUORVEL_TEST_DATA") + u"/speech-en-11s.wav"_s});
        const QString temporary = runtime.filePath(u"quorvel"_s);
        QProcess::execute(u"xdotool"_s, {u"keydown"_s, u"Menu"_s});
        const bool recorded = waitFor([&] { return largestFileIn(temporary, u"dictation_*.wav"_s) > 44 + 1.4 * 32000; });
        QProcess::execute(u"xdotool"_s, {u"keyup"_s, u"Menu"_s});
        QVERIFY(recorded);
        QVERIFY(logged(u"[STORAGE] Saved 1 recordings"_s));

        // A meeting, started and stopped in the main window's Recordings tab.
        ShownButtons buttons;
        QVERIFY2(waitFor([&] { return buttons.click(m_app.processId(), u"Recordings"_s); }), "no Recordings tab");
        QVERIFY2(waitFor([&] { return buttons.click(m_app.processId(), u"Start Recording"_s); }), "no Start Recording");
        const QString meetings = home.filePath(u".local/share/Quorvel/Meetings"_s);
        QVERIFY(waitFor([&] { return largestFileIn(meetings, u"mic.wav"_s) > 44 + 32000; }));
        // What lives only while it runs: the meeting's tracks and its lock, the instance socket, the note that
        // the accessibility bus was switched on (where it was off).
        QStringList wrong = wronglyMade({home.path(), runtime.path()}, u"while a meeting records"_s);
        QVERIFY(largestFileIn(meetings, u".recording.lock"_s) >= 0);
        QVERIFY2(waitFor([&] { return buttons.click(m_app.processId(), u"Stop Recording"_s); }), "no Stop Recording");
        QVERIFY(waitFor([&] {
            return largestFileIn(meetings, u"recording.m4a"_s) > 0 && largestFileIn(meetings, u"metadata.json"_s) > 0;
        }));
        speech.kill();
        speech.waitForFinished(kWaitMs);

        m_app.terminate();
        QVERIFY(m_app.waitForFinished(kWaitMs));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);

        wrong += wronglyMade({home.path(), runtime.path()}, u"after the quit"_s);
        for (const QString &made : {u".local/share/Kestrin/Workbench/recordings.json"_s, u".cache/quorvel/models"_s,
                                    u".local/share/Quorvel/Meetings"_s})
            QVERIFY2(QFileInfo::exists(home.filePath(made)), qPrintable(made));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(FreshHomeModesDesktopTest)
#include "FreshHomeModesDesktop.moc"
