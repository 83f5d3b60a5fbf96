#pragma once

// Native Wayland applications for the Wayland desktop tests (scripts/with-wayland-session): started as
// Wayland clients, their focused text read over AT-SPI, and the dictation pasted into them again and again.

#include "core/TextInserter.h"
#include "platform/AccessibilityReader.h"
#include "platform/linux/DataControlPasteboard.h"
#include "platform/linux/WaylandConnection.h"

#include "ClipboardElsewhere.h"
#include "FakeClock.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

namespace WaylandApplications {

constexpr int kWaitMs = 30000;
// What the applications get, and what each must show byte for byte.
inline const QString kDictation = QStringLiteral(u"H\u00e9llo w\u00f6rld \u2014 test \u2713 \U0001F44D");

// An application the test starts as a native Wayland client; it ends with the object.
struct Application {
    QProcess process;

    ~Application()
    {
        process.kill();
        process.waitForFinished(kWaitMs);
    }

    void start(const QString &program, const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // Qt joins the accessibility bus only while a screen reader is said to run.
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
    }

    // The text of its focused element, "(none)" while none has the focus.
    [[nodiscard]] QString focusedText(AccessibilityReader &reader)
    {
        const AccessibilitySnapshot snapshot = reader.readApplication(process.processId());
        return snapshot.focusedElement && snapshot.focusedElement->text ? *snapshot.focusedElement->text
                                                                        : QStringLiteral("(none)");
    }
};

// The Qt 6 test window (ContextTestWindow, its path in $CONTEXT_TEST_WINDOW) with an empty field.
inline QStringList qtWindowArguments()
{
    return {QString(), QStringLiteral("Qt window"), QString(), QStringLiteral("0"), QStringLiteral("0"),
            QStringLiteral("600"), QStringLiteral("200")};
}

// Pastes the dictation into `application`'s empty focused field twenty times through `inserter`: each time
// it must arrive exactly, and the clipboard must come back to `earlier` (owned by another process).
inline void pasteTwentyTimes(Application &application, TextInserter &inserter, FakeClock &clock,
                             AccessibilityReader &reader, const QByteArray &earlier)
{
    QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), QString(), kWaitMs);
    QString expected;
    for (int i = 0; i < 20; ++i) {
        bool sent = false;
        inserter.pasteIntoFocusedApp(kDictation, [&sent] { sent = true; });
        clock.advance(TextInserter::kSettleDelay);
        QVERIFY(sent);
        expected += kDictation;
        QTRY_COMPARE_WITH_TIMEOUT(application.focusedText(reader), expected, kWaitMs);
        clock.advance(TextInserter::kRestoreDelay);
        QCOMPARE(ClipboardElsewhere::read(QStringLiteral("clipboard")).value(QStringLiteral("text/plain;charset=utf-8")),
                 earlier);
    }
}

// Another process owns `buffer` ("clipboard" or "selection") with UTF-8 text, HTML, a PNG and 1.5 MiB of
// other data; a data-control pasteboard saves it all, puts the dictation there, and puts back what it saved:
// the other process then reads every format byte for byte. Files go to `folder`.
inline void saveAndRestoreEveryFormat(const QString &buffer, const QString &folder)
{
    const PasteboardBuffer which = buffer == QStringLiteral("clipboard") ? PasteboardBuffer::Clipboard
                                                                        : PasteboardBuffer::PrimarySelection;
    QByteArray large(1536 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(35);
    for (char &byte : large)
        byte = char(generator.bounded(256));
    const PasteboardContents copied{{{QStringLiteral("text/plain;charset=utf-8"), kDictation.toUtf8()},
                                     {QStringLiteral("text/html"), "<p>r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93</p>"},
                                     {QStringLiteral("image/png"), ClipboardElsewhere::samplePng()},
                                     {QStringLiteral("application/octet-stream"), large}}};
    QProcess owner;
    QVERIFY(ClipboardElsewhere::own(owner, buffer, copied, folder));

    const auto connection = WaylandConnection::open();
    QVERIFY(connection);
    DataControlPasteboard pasteboard(*connection);
    QVERIFY(pasteboard.hasPrimarySelection());
    const PasteboardContents saved = pasteboard.contents(which);
    QCOMPARE(saved, copied);
    pasteboard.setPlainText(which, kDictation);
    QCOMPARE(ClipboardElsewhere::read(buffer).value(QStringLiteral("text/plain;charset=utf-8")), kDictation.toUtf8());
    pasteboard.setContents(which, saved);

    QMap<QString, QByteArray> restored;
    for (const auto &[format, bytes] : copied.formats)
        restored.insert(format, bytes);
    // The reader is another process: this one answers it from its event loop meanwhile.
    QCOMPARE(ClipboardElsewhere::read(buffer), restored);
}

} // namespace WaylandApplications
