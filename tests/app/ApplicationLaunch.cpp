#include "app/KestrinApp.h"
#include "app/SingleInstance.h"

#include "FakeClock.h"
#include "FakeHttpServer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <memory>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

// The built application on a real (Xvfb) display: it starts and stays up with its main window, and a second
// start hands its link to the running instance and exits.
class ApplicationLaunchTest : public QObject
{
    Q_OBJECT

private:
    static inline const QByteArray kServerCookie = QByteArray::fromHex("00112233445566778899aabbccddeeff");

    static QString binary() { return qEnvironmentVariable("QUORVEL_BINARY"); }

    // The environment of a Quorvel of the test's own: its folders and its instance in the test's folder, and no
    // model to be had.
    static QProcessEnvironment ownEnvironment(const TestEnvironment &env)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, folder] : {std::pair{"HOME", "home"}, {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
                                           {"XDG_STATE_HOME", "state"}, {"XDG_RUNTIME_DIR", "runtime"}})
            environment.insert(QString::fromLatin1(name), env.path(QString::fromLatin1(folder)));
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, env.path(u"runtime/instance.socket"_s));
        environment.insert(u"QUORVEL_MODEL_BASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        return environment;
    }

    // Starts an X server of the test's own, with `options`: its display name, empty when it did not come up.
    static QString startServer(QProcess &server, const QStringList &options = {})
    {
        server.setProcessChannelMode(QProcess::SeparateChannels);
        server.start(u"Xvfb"_s, QStringList{u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-nolisten"_s,
                                            u"tcp"_s} + options);
        if (!server.waitForStarted(30000)
            || !QTest::qWaitFor([&] { return server.canReadLine() || server.state() == QProcess::NotRunning; }, 30000)
            || !server.canReadLine())
            return {};
        return u":"_s + QString::fromLatin1(server.readLine()).trimmed();
    }

    static bool windowExists(const QString &title)
    {
        QProcess search;
        search.start(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^"_s + title + u"$"_s});
        search.waitForFinished(5000);
        return search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
    }

    // Whether a window of the process `docked` lies inside a window of the process `host` (by _NET_WM_PID),
    // as a tray icon does once the tray host has embedded it.
    static bool windowInside(qint64 docked, qint64 host)
    {
        const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> x(xcb_connect(nullptr, nullptr), &xcb_disconnect);
        if (xcb_connection_has_error(x.get()))
            return false;
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> pidAtom(
            xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 0, 11, "_NET_WM_PID"), nullptr), &std::free);
        if (!pidAtom)
            return false;
        const auto pidOf = [&](xcb_window_t window) -> qint64 {
            const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, pidAtom->atom, XCB_ATOM_CARDINAL, 0, 1),
                                       nullptr),
                &std::free);
            if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4)
                return 0;
            return *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        };
        // Each window with whether a window of the host holds it.
        std::vector<std::pair<xcb_window_t, bool>> pending{{xcb_setup_roots_iterator(xcb_get_setup(x.get())).data->root, false}};
        while (!pending.empty()) {
            const auto [window, inHost] = pending.back();
            pending.pop_back();
            const qint64 pid = pidOf(window);
            if (inHost && pid == docked)
                return true;
            const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
                xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr), &std::free);
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
                pending.emplace_back(children[i], inHost || pid == host);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(!binary().isEmpty(), "QUORVEL_BINARY is not set"); }

    void startsAndShowsTheMainWindow()
    {
        TestEnvironment env;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, u"quorvel-launch-test-%1"_s.arg(QCoreApplication::applicationPid()));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(binary(), {});
        QVERIFY(app.waitForStarted(5000));
        // Seen once is enough: QTRY evaluates its condition again after it held, and a search by name can miss a
        // window for a moment on a loaded display server.
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(shown = shown || windowExists(u"Quorvel"_s), 30000);
        QTest::qWait(1000); // real time: it must still be running a moment later
        QCOMPARE(app.state(), QProcess::Running);
        // SIGTERM (log-out, shut-down) is an orderly quit, not a death.
        app.terminate();
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // A tray host that starts after Quorvel (a panel and Quorvel both started at login) gets the tray icon
    // as it arrives, with nothing done in Quorvel's windows.
    void aTrayHostStartedLaterGetsTheIcon()
    {
        TestEnvironment env;
        QVERIFY(QDir().mkpath(env.path(u"config/Quorvel"_s)));
        env.writeFile(u"config/Quorvel/Quorvel.ini"_s, "[General]\nhasCompletedOnboarding=true\n");
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, u"quorvel-tray-test-%1"_s.arg(QCoreApplication::applicationPid()));
        environment.insert(u"QUORVEL_MODEL_BASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(binary(), {});
        QVERIFY(app.waitForStarted(5000));
        const auto quit = qScopeGuard([&app] {
            app.terminate();
            app.waitForFinished(30000);
        });
        // Past its start-up (offline: the model cannot be fetched) with the main window in front: nothing in
        // Quorvel's windows happens after this.
        QByteArray output;
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += app.readAll();
                return (output.contains("Event tap created") && output.contains("LOAD FAILED"))
                    || app.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(app.state() == QProcess::Running, output.constData());
        const auto activeWindowName = [] {
            QProcess active;
            active.start(u"xdotool"_s, {u"getactivewindow"_s, u"getwindowname"_s});
            active.waitForFinished(5000);
            return QString::fromUtf8(active.readAllStandardOutput()).trimmed();
        };
        QTRY_COMPARE_WITH_TIMEOUT(activeWindowName(), u"Quorvel"_s, 30000);

        QProcess trayer;
        trayer.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                                   u"--height"_s, u"24"_s, u"--SetDockType"_s, u"true"_s});
        QVERIFY(trayer.waitForStarted(30000));
        const auto endTrayer = qScopeGuard([&trayer] {
            trayer.terminate();
            trayer.waitForFinished(30000);
        });
        QVERIFY2(QTest::qWaitFor([&] { return windowInside(app.processId(), trayer.processId()); }, 60000),
                 "the tray host holds no window of Quorvel's");
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(activeWindowName(), u"Quorvel"_s); // the main window was not what brought the icon
    }

    // Without a display there is nothing to show on: one line says what is needed, before Qt would abort.
    void withoutADisplayItSaysSoInOneLine_data()
    {
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("named");
        QTest::newRow("no DISPLAY") << QString() << u"DISPLAY is not set"_s;
        QTest::newRow("Wayland without XWayland") << u"wayland-0"_s << u"XWayland"_s;
    }

    void withoutADisplayItSaysSoInOneLine()
    {
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, named);
        TestEnvironment env;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"DISPLAY"_s);
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        if (!waylandDisplay.isEmpty())
            environment.insert(u"WAYLAND_DISPLAY"_s, waylandDisplay);
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, u"quorvel-nodisplay-test-%1"_s.arg(QCoreApplication::applicationPid()));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(binary(), {});
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 1);
        QVERIFY(app.readAllStandardOutput().isEmpty());
        const QString error = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(error.count(u'\n'), 1);
        QVERIFY2(error.endsWith(u'\n') && error.contains(u"X11"_s) && error.contains(named), qPrintable(error));
    }

    // A display that refuses the connection (GNOME's XWayland without XAUTHORITY): the X server's reason and one
    // line of Quorvel's naming the display and XAUTHORITY, then status 1, where Qt would abort with a core
    // dump; with the server's cookie it starts.
    void aRefusingDisplayEndsWithItsLine_data()
    {
        QTest::addColumn<QByteArray>("cookie"); // in the file XAUTHORITY names: none (an empty file), a wrong one
        QTest::addColumn<QString>("display");   // empty: the test's own server, which asks for its cookie
        QTest::addColumn<QString>("said");      // by the X server, or Quorvel when empty
        QTest::newRow("no cookie") << QByteArray() << QString() << u"Authorization required"_s;
        QTest::newRow("a wrong cookie") << QByteArray(16, 'Z') << QString() << u"Invalid MIT-MAGIC-COOKIE-1 key"_s;
        QTest::newRow("the server's cookie") << kServerCookie << QString() << QString();
        QTest::newRow("DISPLAY names no display") << QByteArray() << u"nonsense"_s << QString();
    }

    void aRefusingDisplayEndsWithItsLine()
    {
        QFETCH(QByteArray, cookie);
        QFETCH(QString, display);
        QFETCH(QString, said);
        TestEnvironment env;
        // A cookie for every display ("wild" family, no display number) in the server's file and in Quorvel's.
        const auto authorityFile = [&env](const QString &name, const QByteArray &key) {
            QByteArray entry;
            const auto counted = [&entry](const QByteArray &bytes) {
                entry += char(bytes.size() >> 8);
                entry += char(bytes.size() & 0xff);
                entry += bytes;
            };
            if (!key.isEmpty()) {
                entry += "\xff\xff";
                counted({});
                counted({});
                counted("MIT-MAGIC-COOKIE-1");
                counted(key);
            }
            env.writeFile(name, entry);
            return env.path(name);
        };
        QProcess server;
        if (display.isEmpty()) {
            display = startServer(server, {u"-auth"_s, authorityFile(u"server.auth"_s, kServerCookie)});
            QVERIFY(!display.isEmpty());
        }
        const auto endServer = qScopeGuard([&server] {
            server.terminate();
            server.waitForFinished(30000);
        });

        QProcessEnvironment environment = ownEnvironment(env);
        environment.insert(u"DISPLAY"_s, display);
        environment.insert(u"XAUTHORITY"_s, authorityFile(u"quorvel.auth"_s, cookie));
        environment.remove(u"QT_QPA_PLATFORM"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(binary(), {});
        QVERIFY(app.waitForStarted(30000));
        if (cookie == kServerCookie) {
            QByteArray output;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             output += app.readAllStandardError() + app.readAllStandardOutput();
                             return output.contains("Windows on Qt's xcb platform") || app.state() == QProcess::NotRunning;
                         },
                         60000),
                     output.constData());
            QVERIFY2(app.state() == QProcess::Running, output.constData());
            // Up on the display: what follows its start is other tests' matter.
            app.kill();
            app.waitForFinished(30000);
            return;
        }
        QVERIFY(app.waitForFinished(30000));
        const QString error = QString::fromUtf8(app.readAllStandardError());
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, qPrintable(error)); // not aborted
        QCOMPARE(app.exitCode(), 1);
        QVERIFY(app.readAllStandardOutput().isEmpty());
        const QStringList lines = error.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), said.isEmpty() ? 1 : 2);
        if (!said.isEmpty())
            QVERIFY2(lines.first().startsWith(said), qPrintable(error));
        QVERIFY2(lines.last().startsWith(u"quorvel: "_s) && lines.last().contains(display), qPrintable(error));
        if (!said.isEmpty())
            QVERIFY2(lines.last().contains(u"XAUTHORITY ("_s + env.path(u"quorvel.auth"_s) + u')'), qPrintable(error));
    }

    void startsPastFilesThatWouldBlock_data()
    {
        QTest::addColumn<QString>("fifo"); // relative to the test's folder
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("passedOver"); // what the application says about it
        QTest::newRow("settings file") << u"config/Quorvel/Quorvel.ini"_s << false
                                       << u"Settings file %1 is not a regular file: moved it to"_s;
        QTest::newRow(".env four levels above the executable") << u"a/.env"_s << true
                                                               << u"Ignoring %1: not a regular file"_s;
        QTest::newRow("session file") << u"data/Quorvel/sb-127-auth-token.json"_s << true
                                      << u"Cannot read the stored session: not a regular file"_s;
    }

    // A FIFO where start-up reads a file blocks a plain open for ever: the application must come up past
    // each one (and, once onboarded, run its start-up routine to the mode choice).
    void startsPastFilesThatWouldBlock()
    {
        QFETCH(QString, fifo);
        QFETCH(bool, onboarded);
        QFETCH(QString, passedOver);
        TestEnvironment env;
        // The ".env" candidates lie around the executable's folder: a link of the binary in a folder of the
        // test's own (a hard link, since the folder of a symbolic link's target would count).
        const QString bundle = env.path(u"a/b/c/d/bundle"_s);
        QVERIFY(QDir().mkpath(bundle));
        const QString executable = bundle + u"/quorvel"_s;
        if (::link(QFile::encodeName(binary()).constData(), QFile::encodeName(executable).constData()) != 0)
            QVERIFY(QFile::copy(binary(), executable));
        QVERIFY(QDir().mkpath(env.path(u"config/Quorvel"_s)));
        if (onboarded)
            env.writeFile(u"config/Quorvel/Quorvel.ini"_s, "[General]\nhasCompletedOnboarding=true\n");
        TestEnvironment::makeHostileFile(env.path(fifo), TestEnvironment::HostileFile::Fifo);

        QProcessEnvironment environment = ownEnvironment(env);
        // A hosted backend that refuses, so that a session is looked for, in a file (no Secret Service).
        environment.insert(u"SUPABASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        environment.insert(u"SUPABASE_ANON_KEY"_s, u"public-key"_s);
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + env.path(u"runtime/no-bus"_s));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer started;
        started.start();
        app.start(executable, {});
        QVERIFY(app.waitForStarted(30000));
        QByteArray output;
        const auto came = [&](const QByteArray &line) {
            output += app.readAll();
            return output.contains(line);
        };
        const QByteArray sign("[STARTUP] Offline mode");
        bool shown = false;
        QTRY_VERIFY_WITH_TIMEOUT(((shown = shown || windowExists(u"Quorvel"_s)) && (!onboarded || came(sign)))
                                     || app.state() == QProcess::NotRunning, 30000);
        const qint64 elapsed = started.elapsed();
        const bool running = app.state() == QProcess::Running;
        app.terminate();
        if (!app.waitForFinished(10000))
            app.kill();
        output += app.readAll();
        QVERIFY2(running, output.constData());
        QVERIFY2(output.contains(passedOver.arg(env.path(fifo)).toUtf8()), output.constData());
        qInfo("Up past the FIFO in %lld ms", elapsed);
    }

    // The X server ends under a running Quorvel that has played a chime (as at log-out, or when the Wayland
    // compositor running XWayland goes): Qt's display connection ends the process, which must go without a
    // crash and say in its log what ended.
    void theXServerEndingEndsQuorvelWithoutACrash()
    {
        TestEnvironment env;
        QVERIFY(QDir().mkpath(env.path(u"config/Quorvel"_s)));
        env.writeFile(u"config/Quorvel/Quorvel.ini"_s, "[General]\nhasCompletedOnboarding=true\n");
        QProcess server;
        const QString display = startServer(server);
        QVERIFY(!display.isEmpty());

        QProcessEnvironment environment = ownEnvironment(env);
        environment.insert(u"DISPLAY"_s, display);
        environment.remove(u"XAUTHORITY"_s);
        environment.insert(u"SUPABASE_URL"_s, FakeHttpServer::refusingUrl().toString());
        environment.insert(u"SUPABASE_ANON_KEY"_s, u"public-key"_s);
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(binary(), {});
        QVERIFY(app.waitForStarted(30000));
        QByteArray output;
        const auto came = [&](const QByteArray &line) {
            output += app.readAll();
            return output.contains(line);
        };
        // Past its start-up, where a press is ignored.
        const bool started = QTest::qWaitFor(
            [&] {
                // Offline, or online where the suite's shared keyring holds another test's session: either mode
                // records on the key.
                return (came("Event tap created") && came("[STARTUP] ") && came("LOAD FAILED"))
                    || app.state() == QProcess::NotRunning;
            },
            60000);
        QVERIFY2(started && app.state() == QProcess::Running, output.constData());

        // The role key held: the recording starts with its chime, and its file appears.
        QProcessEnvironment keys = QProcessEnvironment::systemEnvironment();
        keys.insert(u"DISPLAY"_s, display);
        QProcess press;
        press.setProcessEnvironment(keys);
        press.start(u"xdotool"_s, {u"keydown"_s, u"Menu"_s});
        QVERIFY(press.waitForFinished(30000) && press.exitCode() == 0);
        const bool recording = QTest::qWaitFor(
            [&] {
                return !QDir(env.path(u"runtime/quorvel"_s)).entryList({u"*.wav"_s}, QDir::Files).isEmpty()
                    || app.state() == QProcess::NotRunning;
            },
            60000);
        came({});
        QVERIFY2(recording && app.state() == QProcess::Running, output.constData());

        server.terminate();
        QVERIFY(server.waitForFinished(30000));
        QVERIFY(app.waitForFinished(60000));
        output += app.readAll();
        QVERIFY2(app.exitStatus() == QProcess::NormalExit, output.right(3000).constData());
        QCOMPARE(app.exitCode(), 1);
        QVERIFY2(output.contains("The X display went away"), output.right(3000).constData());
    }

    void secondStartForwardsItsLink()
    {
        TestEnvironment env;
        FakeClock clock;
        AppEnvironment appEnv;
        appEnv.clock = &clock;
        appEnv.userDefaults = &env.userDefaults();
        KestrinApp first(appEnv);
        int refreshes = 0;
        first.setCreditRefresh([&] { ++refreshes; });

        const QString name = u"quorvel-forward-test-%1"_s.arg(QCoreApplication::applicationPid());
        SingleInstance instance(name);
        QVERIFY(instance.listen());
        connect(&instance, &SingleInstance::argumentsReceived, &first, &KestrinApp::handleArguments);
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_INSTANCE_NAME"_s, name);
        second.setProcessEnvironment(environment);
        second.start(binary(), {u"quorvel://payment-success"_s});
        QVERIFY(second.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The link's one delivery, and what it did: a single refresh.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{u"quorvel://payment-success"_s});
        QCOMPARE(refreshes, 1);
    }
};

QTEST_MAIN(ApplicationLaunchTest)
#include "ApplicationLaunch.moc"
