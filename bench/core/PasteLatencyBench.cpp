// The paste into a real X11 application, ten times on the real clock: from the paste call (the text is
// ready, as at the end of a dictation) to the shortcut, to the application's first read of the text and to
// the user's clipboard back. Run on a desktop (scripts/with-desktop):
//   bench_paste_latency xterm|mousepad|chromium [--timer] [--reader PATH] [--stopped]
// --timer restores half a second after the shortcut whatever the application does, as before the restore
// waited for the read. --reader runs PATH (the test suite's ClipboardTool) reading the clipboard every 20 ms
// as a clipboard manager does, to see what it does to the wait. --stopped stops the application (SIGSTOP)
// for each paste, continuing it once the paste is reported (not taken yet, at the bound); the clipboard comes
// back after its late read.

#include "core/TextInserter.h"
#include "platform/Clock.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XTestKeySynthesizer.h"
#include "platform/x11/QtClipboardPasteboard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The desktop's clipboard, telling the times of the reads; with `hideReads` as a desktop that shows none.
class TimedPasteboard final : public Pasteboard
{
public:
    explicit TimedPasteboard(bool hideReads)
        : m_hideReads(hideReads)
    {
        m_inner.setTextReadListener([this](PasteboardBuffer buffer, TextReader reader) {
            if (!firstRead)
                firstRead = clock.elapsed();
            if (!m_hideReads)
                reportTextRead(buffer, reader);
        });
        m_inner.setTextReplacedListener([this](PasteboardBuffer buffer) { reportTextReplaced(buffer); });
    }

    std::optional<QString> plainText(PasteboardBuffer buffer) const override { return m_inner.plainText(buffer); }
    void setPlainText(PasteboardBuffer buffer, const QString &text) override { m_inner.setPlainText(buffer, text); }
    PasteboardContents contents(PasteboardBuffer buffer) const override { return m_inner.contents(buffer); }
    void setContents(PasteboardBuffer buffer, const PasteboardContents &c) override { m_inner.setContents(buffer, c); }
    bool seesTextReads() const override { return !m_hideReads && m_inner.seesTextReads(); }
    void setPasteTarget(const std::optional<FrontmostApplication> &target) override { m_inner.setPasteTarget(target); }

    QElapsedTimer clock;
    std::optional<qint64> firstRead;

private:
    QtClipboardPasteboard m_inner;
    bool m_hideReads;
};

double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? -1.0 : n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

QStringList applicationCommand(const QString &name, const QTemporaryDir &folder)
{
    if (name == "xterm"_L1)
        return {u"xterm"_s, u"-e"_s, u"sh"_s, u"-c"_s, u"stty -icanon; exec cat > "_s + folder.filePath(u"out"_s)};
    if (name == "mousepad"_L1)
        return {u"mousepad"_s};
    const QString page = folder.filePath(u"page.html"_s);
    QFile file(page);
    if (file.open(QIODevice::WriteOnly))
        file.write("<!doctype html><title>paste</title><textarea autofocus></textarea>");
    QStringList command{u"chromium"_s, u"--user-data-dir="_s + folder.filePath(u"chromium"_s), u"--no-first-run"_s,
                        u"--disable-gpu"_s, u"--password-store=basic"_s, u"file://"_s + page};
    if (::geteuid() == 0)
        command.insert(1, u"--no-sandbox"_s);
    return command;
}

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: bench_paste_latency xterm|mousepad|chromium [--timer] [--reader PATH]\n");
        return 2;
    }
    const bool timer = arguments.contains(u"--timer"_s);
    const bool stopped = arguments.contains(u"--stopped"_s);
    const qsizetype readerAt = arguments.indexOf(u"--reader"_s);
    QTemporaryDir folder;
    const QStringList command = applicationCommand(arguments.at(1), folder);

    QProcess application;
    application.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    application.setStandardOutputFile(QProcess::nullDevice());
    application.start(command.first(), command.mid(1));
    X11Workspace workspace;
    if (!waitFor([&] {
            const auto front = workspace.frontmostApplication();
            return front && front->processId == application.processId();
        }, 60000)) {
        std::fprintf(stderr, "%s showed no window in front\n", qPrintable(arguments.at(1)));
        return 1;
    }
    waitFor([] { return false; }, 3000); // let it finish starting

    QProcess reader;
    if (readerAt > 0 && readerAt + 1 < arguments.size()) {
        reader.start(u"sh"_s, {u"-c"_s, u"while :; do \"$0\" read clipboard >/dev/null; sleep 0.02; done"_s,
                              arguments.at(readerAt + 1)});
    }

    SystemClock clock;
    TimedPasteboard pasteboard(timer);
    XTestKeySynthesizer keys;
    AppEnvironment env;
    env.clock = &clock;
    env.pasteboard = &pasteboard;
    env.keySynthesizer = &keys;
    env.workspace = &workspace;
    TextInserter inserter(env);

    QList<qint64> toShortcut, toRead, toRestore;
    int notTaken = 0;
    // Outlive each run: a paste not taken by the bound is reported again when it ends.
    std::optional<qint64> shortcutAt, restoredAt;
    bool ended = false;
    for (int run = 0; run < 10; ++run) {
        pasteboard.setContents(PasteboardBuffer::Clipboard, {{{u"text/plain"_s, "the user's own text"}}});
        waitFor([] { return false; }, 300);
        shortcutAt.reset();
        restoredAt.reset();
        ended = false;
        pasteboard.firstRead.reset();
        if (stopped)
            ::kill(pid_t(application.processId()), SIGSTOP);
        pasteboard.clock.start();
        inserter.pasteIntoFocusedApp(u"dictated words "_s, [&] { shortcutAt = pasteboard.clock.elapsed(); },
                                     [&](PasteOutcome outcome) {
                                         if (!restoredAt) {
                                             restoredAt = pasteboard.clock.elapsed();
                                             notTaken += outcome != PasteOutcome::Taken;
                                         }
                                         ended = outcome != PasteOutcome::NotTakenYet;
                                     });
        if (!waitFor([&] { return restoredAt.has_value(); }, 30000)) {
            std::fprintf(stderr, "run %d: the paste never ended\n", run + 1);
            return 1;
        }
        if (stopped)
            ::kill(pid_t(application.processId()), SIGCONT);
        // Continued, the application reads the text that waited for it.
        if (!waitFor([&] { return ended; }, 30000)) {
            std::fprintf(stderr, "run %d: the paste never ended\n", run + 1);
            return 1;
        }
        toShortcut.append(shortcutAt.value_or(-1));
        toRead.append(pasteboard.firstRead ? *pasteboard.firstRead : -1);
        toRestore.append(*restoredAt);
    }
    std::printf("%s%s%s%s: paste call -> shortcut %.0f ms, -> first read %.0f ms, -> clipboard back %.0f ms "
                "(medians of 10; %d not taken)\n",
                qPrintable(arguments.at(1)), stopped ? " (stopped)" : "", timer ? " (restore on the timer)" : "",
                reader.state() == QProcess::Running ? " (clipboard reader running)" : "", median(toShortcut),
                median(toRead), median(toRestore), notTaken);
    reader.kill();
    reader.waitForFinished();
    application.kill();
    application.waitForFinished();
    return 0;
}
