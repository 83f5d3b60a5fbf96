#include "core/TextInserter.h"
#include "platform/linux/XTestKeySynthesizer.h"
#include "platform/qt/QtClipboardPasteboard.h"

#include "FakeClock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// Keeps the modifiers of each V press that reaches the test window.
class PasteKeyRecorder : public QObject
{
public:
    QList<Qt::KeyboardModifiers> vPresses;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_V)
                vPresses.append(key->modifiers());
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

// The clipboard write, the synthetic shortcut and the restore, into a focused Qt window under Xvfb.
class PasteDesktopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pastesIntoTheFocusedWindowAndRestores_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<Qt::KeyboardModifiers>("shortcut");
        QTest::newRow("an ordinary window gets Ctrl+V") << QString() << Qt::KeyboardModifiers(Qt::ControlModifier);
        QTest::newRow("a terminal gets Ctrl+Shift+V")
            << u"xterm"_s << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
    }

    void pastesIntoTheFocusedWindowAndRestores()
    {
        QFETCH(QString, windowClass);
        QFETCH(Qt::KeyboardModifiers, shortcut);

        QLineEdit window;
        PasteKeyRecorder recorder;
        window.installEventFilter(&recorder);
        window.resize(300, 40);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.setFocus();
        if (!windowClass.isEmpty()) {
            QCOMPARE(QProcess::execute(u"xdotool"_s, {u"set_window"_s, u"--classname"_s, windowClass, u"--class"_s,
                                                      windowClass, QString::number(window.winId())}),
                     0);
        }

        FakeClock clock;
        QtClipboardPasteboard pasteboard;
        XTestKeySynthesizer keys;
        pasteboard.setPlainText(u"the user's earlier text"_s);
        AppEnvironment env;
        env.clock = &clock;
        env.pasteboard = &pasteboard;
        env.keySynthesizer = &keys;
        TextInserter inserter(env);

        inserter.pasteIntoFocusedApp(u"dictated words"_s);
        QCOMPARE(pasteboard.plainText(), std::optional(u"dictated words"_s));
        clock.advance(TextInserter::kSettleDelay);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.vPresses.size(), 1, 5000);
        QCOMPARE(recorder.vPresses.first(), shortcut);
        if (windowClass.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(window.text(), u"dictated words"_s, 5000);

        clock.advance(TextInserter::kRestoreDelay);
        QCOMPARE(pasteboard.plainText(), std::optional(u"the user's earlier text"_s));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display (run under scripts/with-desktop)");
        return 77;
    }
    QApplication app(argc, argv);
    PasteDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PasteDesktop.moc"
