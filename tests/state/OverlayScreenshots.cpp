// Renders the overlay offscreen in each of its states and saves a PNG of each into the build folder
// ("screenshots/overlay-<state>.png") for review.
#include "DictationHarness.h"
#include "core/TextInserter.h"

#include "ui/overlay/QuickOverlayWindow.h"
#include "ui/shared/Look.h"

#include "SettledLook.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

class OverlayScreenshotsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DictationHarness> h;
    QuickOverlayWindow *m_window = nullptr;
    QStringList m_layoutFaults; // of the captures, for cleanup() to report
    static constexpr int kSpinnerPixels = 28 * 28;

    QImage capture(const QString &name)
    {
        QQuickWindow *window = m_window ? m_window->window() : nullptr;
        if (!window)
            return {};
        // The view's own animations (spring, fades, bar heights) have settled; the spinner turns on.
        const QImage image = settledLook([window] { return window->grabWindow(); }, kSpinnerPixels);
        image.save(screenshotFolder() + u"/overlay-"_s + name + u".png"_s);
        // At rest the capsules (tag, warning, pill) lie inside the window, none over another.
        QList<QRectF> capsules;
        for (const QVariant &capsule : window->contentItem()->childItems().value(0)->property("shape").toList()) {
            const QVariantMap rect = capsule.toMap();
            capsules.append(QRectF(rect.value(u"x"_s).toDouble(), rect.value(u"y"_s).toDouble(),
                                   rect.value(u"width"_s).toDouble(), rect.value(u"height"_s).toDouble()));
        }
        for (qsizetype i = 0; i < capsules.size(); ++i) {
            if (!QRectF(0, 0, OverlayWindow::kWidth, OverlayWindow::kHeight).contains(capsules[i].adjusted(0.5, 0.5, -0.5, -0.5)))
                m_layoutFaults.append(u"%1: a capsule at %2,%3 %4x%5 leaves the window"_s.arg(name).arg(capsules[i].x())
                                          .arg(capsules[i].y()).arg(capsules[i].width()).arg(capsules[i].height()));
            for (qsizetype j = i + 1; j < capsules.size(); ++j)
                if (capsules[i].intersects(capsules[j].adjusted(0.5, 0.5, -0.5, -0.5)))
                    m_layoutFaults.append(u"%1: capsules %2 and %3 overlap"_s.arg(name).arg(i).arg(j));
        }
        return image;
    }

    // Pixels lighter than the dark capsule: text, bars, buttons.
    static int lightPixels(const QImage &image)
    {
        int light = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                light += qGray(image.pixel(x, y)) > 120 ? 1 : 0;
        return light;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The application's fonts, as the overlay shows its text in them.
        installLook();
    }

    void init()
    {
        h = std::make_unique<DictationHarness>([this](AppEnvironment &env) {
            env.makeOverlayWindow = [this]() -> std::unique_ptr<OverlayWindow> {
                auto window = std::make_unique<QuickOverlayWindow>();
                m_window = window.get();
                return window;
            };
        });
        h->loadModel();
    }
    void cleanup()
    {
        h.reset();
        m_window = nullptr;
        const QStringList faults = std::exchange(m_layoutFaults, {});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void states()
    {
        h->pressFn();
        for (int i = 0; i < 10; ++i) { // a voice at a moderate level
            h->microphone().deliverSamples(std::vector<float>(1600, i % 2 ? 0.04f : -0.04f));
            h->advance(50ms);
        }
        h->advance(200ms);
        const QImage recording = capture(u"recording"_s);
        QCOMPARE(recording.size(), QSize(OverlayWindow::kWidth, OverlayWindow::kHeight) * recording.devicePixelRatio());
        QVERIFY(lightPixels(recording) > 100);

        h->advance(240s);
        QVERIFY(h->state->showTimeWarning());
        const QImage warning = capture(u"warning"_s);
        QVERIFY(lightPixels(warning) > lightPixels(recording)); // the warning capsule came in

        h->keyboardTap.pressSpace();
        h->releaseFn();
        h->advance(50ms);
        const QImage handsFree = capture(u"hands-free"_s);
        QVERIFY(lightPixels(handsFree) > lightPixels(warning)); // the two buttons

        h->overlay->isProcessing = true;
        h->overlay->controlsVisible = false;
        h->advance(50ms);
        const QImage processing = capture(u"processing"_s);
        QVERIFY(lightPixels(processing) > 100);
        h->overlay->isProcessing = false;
        h->state->cancelRecording();
    }

    // Without a speech model: the warning in place of "Local mode", then the notice at the release.
    void withoutASpeechModel()
    {
        h.reset();
        h = std::make_unique<DictationHarness>([this](AppEnvironment &env) {
            env.makeOverlayWindow = [this]() -> std::unique_ptr<OverlayWindow> {
                auto window = std::make_unique<QuickOverlayWindow>();
                m_window = window.get();
                return window;
            };
        });
        h->speechEngine.failCreation(u"Model download failed: Connection refused"_s);
        QVERIFY(h->runToEnd(h->state->loadLocalModel()));
        h->pressFn();
        h->speak(1500ms);
        const QImage recording = capture(u"model-not-ready"_s);
        QVERIFY(lightPixels(recording) > 100);

        h->releaseFn();
        h->advance(200ms);
        QVERIFY(h->settle());
        QCOMPARE(h->overlay->view()->processingMessage(), u"Nothing will be pasted"_s);
        const QImage notice = capture(u"nothing-will-be-pasted"_s);
        QVERIFY(lightPixels(notice) > 100);
        QVERIFY(h->pasted.isEmpty());
    }

    void aPasteNotTaken_data()
    {
        QTest::addColumn<bool>("applicationQuit"); // else nothing reads it by the bound
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("screenshot");
        QTest::newRow("unread by the bound") << false << u"Not pasted yet: the text is on the clipboard"_s
                                             << u"not-pasted-yet"_s;
        QTest::newRow("the application quit") << true << u"App quit: the text is on the clipboard"_s
                                              << u"application-quit"_s;
    }

    // A dictation nothing has read by the bound, or whose application quit before reading it: after its own
    // overlay has gone, one of its own says so.
    void aPasteNotTaken()
    {
        QFETCH(bool, applicationQuit);
        QFETCH(QString, message);
        QFETCH(QString, screenshot);
        h->pasteboard.showReads();
        h->pasteboard.setPlainText(u"the user's own"_s);
        h->holdFn(3s);
        h->advance(200ms);
        QVERIFY(h->settle());
        h->advance(RecordingOverlayController::kFadeOutDuration + 1s);
        QVERIFY(!h->overlay->hasPanel());
        if (applicationQuit) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"has ended without reading it"_s));
            h->pasteboard.readByAnotherProgram(PasteboardBuffer::Clipboard, TextReader::OtherAfterTargetEnded);
        } else {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Nothing read the dictated text"_s));
            h->advance(TextInserter::kReadBound);
        }
        QTRY_VERIFY(h->overlay->view());
        QCOMPARE(h->overlay->view()->processingMessage(), message);
        QVERIFY(!h->overlay->view()->showsNotReadyTag());
        h->advance(200ms);
        const QImage notice = capture(screenshot);
        QVERIFY(lightPixels(notice) > 100);
    }
};

QTEST_MAIN(OverlayScreenshotsTest)
#include "OverlayScreenshots.moc"
