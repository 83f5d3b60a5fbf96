// The Workbench window's views, rendered and driven as a user would (mouse and keys), over a real
// Workbench state on fakes: the sidebar's minimum width, the detail pane's play and picture state as the
// selection moves and clears, typing into a card while results arrive, Record/Stop and the Stats popover.
#include "ui/shared/Look.h"
#include "ui/workbench/RecordingPictureProvider.h"
#include "ui/workbench/WorkbenchViewModel.h"
#include "ui/workbench/WorkbenchViews.h"

#include "QuickItems.h"
#include "WorkbenchOnFakes.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 30000;

STTResult sttResult(const QString &modelId, const QString &text, bool processing)
{
    STTResult result;
    result.id = QUuid::createUuid();
    result.modelId = modelId;
    result.modelName = modelId;
    result.modelType = modelId == u"whisper-local" ? u"local"_s : u"cloud"_s;
    result.rawText = text;
    result.isProcessing = processing;
    return result;
}

} // namespace

class WorkbenchWindowViewTest : public QObject
{
    Q_OBJECT

private:
    std::optional<WorkbenchOnFakes> w;
    std::unique_ptr<WorkbenchViewModel> m_view;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    WorkbenchRecordingData stored(int minute, std::optional<QByteArray> picture = std::nullopt) const
    {
        WorkbenchRecordingData data = w->stored(QDateTime(QDate(2026, 12, 12), QTime(9, minute), Qt::UTC));
        data.screenshot = std::move(picture);
        data.appContextName = u"Mousepad"_s;
        data.sttResults = {sttResult(u"whisper-local"_s, u"first words"_s, false)};
        return data;
    }

    // The window on a store holding `recordings`, newest first.
    void show(const QList<WorkbenchRecordingData> &recordings, QSize size = QSize(900, 650))
    {
        QVERIFY(w->start(recordings));
        auto picture = std::make_shared<ShownPicture>();
        m_view = std::make_unique<WorkbenchViewModel>(w->state.get(), w->players(), picture);

        m_engine = std::make_unique<QQmlEngine>();
        prepareQmlEngine(*m_engine);
        prepareWorkbenchViews(*m_engine, picture);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\nimport Quorvel.Look\nimport Quorvel.Workbench\n"
                          "ApplicationWindow {\n"
                          "    id: window\n"
                          "    required property WorkbenchViewModel workbench\n"
                          "    palette: Palettes.day\n"
                          "    WorkbenchView { anchors.fill: parent; workbench: window.workbench }\n"
                          "}\n",
                          QUrl(u"qrc:/WorkbenchWindowViewTest.qml"_s));
        QObject *root = component.createWithInitialProperties({{u"workbench"_s, QVariant::fromValue(m_view.get())}});
        QVERIFY2(root, qPrintable(component.errorString()));
        m_window.reset(qobject_cast<QQuickWindow *>(root));
        QVERIFY(m_window);
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // An item of the window by its object name, wherever the QML put it (the page, a loader, a popup).
    QQuickItem *item(const QString &name) const { return findQuickItem(m_window->contentItem(), name); }

    // The item is on screen: visible itself and in each of its parents.
    static bool shown(const QQuickItem *item) { return item && item->isVisible() && item->opacity() > 0.0; }

    void click(QQuickItem *target) { QVERIFY(clickQuickItem(m_window.get(), target, kWaitMs)); }

    QQuickItem *row(const WorkbenchRecording *recording) const
    {
        return item(u"recordingRow-"_s + recording->idString());
    }

    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }

    QString buttonText(const QString &name) const
    {
        QQuickItem *button = item(name);
        return button ? button->property("text").toString() : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        installLook();
        QLocale::setDefault(QLocale(u"en_US"_s));
    }

    void init() { w.emplace(); }

    void cleanup()
    {
        m_window.reset();
        m_engine.reset();
        m_view.reset();
        w.reset();
    }

    void emptyWorkbench()
    {
        show({});
        QVERIFY(shown(item(u"noRecordings"_s)));
        QVERIFY(shown(item(u"noSelection"_s)));
        QVERIFY(!item(u"recordingDetail"_s));
    }

    // However the user drags the divider or narrows the window, the sidebar keeps 220 pixels.
    void sidebarKeepsItsMinimumWidth()
    {
        show({stored(1)});
        QQuickItem *sidebar = item(u"sidebar"_s);
        QVERIFY(sidebar);
        QCOMPARE(sidebar->width(), 260.0);
        const QPointF edge = sidebar->mapToScene(QPointF(sidebar->width() + 1, sidebar->height() / 2));
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, edge.toPoint());
        for (int x = int(edge.x()); x >= 20; x -= 20)
            QTest::mouseMove(m_window.get(), QPoint(x, int(edge.y())));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(20, int(edge.y())));
        QTRY_COMPARE_WITH_TIMEOUT(sidebar->width(), 220.0, kWaitMs);

        m_window->resize(520, 650);
        QTRY_COMPARE_WITH_TIMEOUT(m_window->width(), 520, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(sidebar->width() >= 220.0, kWaitMs);
    }

    // Moving the selection keeps the pane: the clip plays on and the picture stays shown. Clearing it
    // takes the pane away, and the clip stops.
    void selectionCarriesPlayAndPicture()
    {
        show({stored(3, WorkbenchOnFakes::jpeg(QSize(320, 200), Qt::darkCyan)), stored(2, WorkbenchOnFakes::jpeg(QSize(200, 320), Qt::darkRed)),
              stored(1)});
        WorkbenchRecording *first = w->state->recordings().at(0);
        WorkbenchRecording *second = w->state->recordings().at(1);

        click(row(first));
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(u"recordingDetail"_s)), kWaitMs);
        QCOMPARE(w->state->selectedRecording(), first);
        QCOMPARE(buttonText(u"playButton"_s), u"Play Audio"_s);
        click(item(u"playButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(buttonText(u"playButton"_s), u"Stop"_s, kWaitMs);
        QCOMPARE(w->player.soundsPlaying(), 1);
        click(item(u"pictureButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(u"picture"_s)), kWaitMs);
        QCOMPARE(buttonText(u"pictureButton"_s), u"Hide Screenshot"_s);
        QCOMPARE(item(u"picture"_s)->property("sourceSize").toSize(), QSize(320, 200));

        click(row(second));
        QTRY_COMPARE_WITH_TIMEOUT(w->state->selectedRecording(), second, kWaitMs);
        QCOMPARE(buttonText(u"playButton"_s), u"Stop"_s);
        QCOMPARE(w->player.soundsPlaying(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(item(u"picture"_s)->property("sourceSize").toSize(), QSize(200, 320), kWaitMs);
        QVERIFY(shown(item(u"picture"_s)));

        // Escape in the list clears the selection: the empty state comes back and the clip plays on.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w->state->selectedRecordingId(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(u"noSelection"_s)), kWaitMs);
        QCOMPARE(w->player.soundsPlaying(), 1);

        click(row(second));
        QTRY_COMPARE_WITH_TIMEOUT(buttonText(u"playButton"_s), u"Play Audio"_s, kWaitMs);
        QCOMPARE(buttonText(u"pictureButton"_s), u"Show Screenshot"_s);
    }

    // Results arriving for the recording being annotated redraw their cards, and leave the field being
    // typed in, its text, its cursor and its focus alone.
    void typingIntoACardWhileResultsArrive()
    {
        WorkbenchRecordingData data = stored(1);
        data.sttResults = {sttResult(u"whisper-local"_s, u"first words"_s, false),
                           sttResult(u"groq-whisper"_s, QString(), true)};
        show({data});
        WorkbenchRecording *recording = w->state->recordings().at(0);
        click(row(recording));
        const QString localCard = u"sttCard-"_s + uuidString(data.sttResults.at(0).id);
        QTRY_VERIFY_WITH_TIMEOUT(item(localCard), kWaitMs);
        QQuickItem *card = item(localCard);
        click(findQuickItem(card, u"notesButton"_s));
        QQuickItem *field = findQuickItem(card, u"notesField"_s);
        QTRY_VERIFY_WITH_TIMEOUT(shown(field), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), kWaitMs); // opening the field gives it the keys
        type(u"clear"_s);
        QCOMPARE(recording->sttResults().at(0).notes, u"clear"_s);

        // The cloud transcript and its cleanups arrive.
        QList<STTResult> results = recording->sttResults();
        results[1].isProcessing = false;
        results[1].rawText = u"first words"_s;
        recording->setSttResults(results);
        WorkbenchCleanupResult cleaned;
        cleaned.id = QUuid::createUuid();
        cleaned.cleanupMode = u"regex"_s;
        cleaned.inputSTTModelId = u"groq-whisper"_s;
        cleaned.cleanedText = u"First words."_s;
        recording->setCleanupResults({cleaned});
        QTRY_VERIFY_WITH_TIMEOUT(item(u"cleanupCard-"_s + uuidString(cleaned.id)), kWaitMs);

        QCOMPARE(item(localCard), card); // the same card, not a new one
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("text").toString(), u"clear"_s);
        QCOMPARE(field->property("cursorPosition").toInt(), 5);
        type(u" speech"_s);
        QCOMPARE(field->property("text").toString(), u"clear speech"_s);
        QCOMPARE(recording->sttResults().at(0).notes, u"clear speech"_s);

        // The recording's own notes too.
        QQuickItem *notes = item(u"recordingNotes"_s);
        click(notes);
        QTRY_VERIFY_WITH_TIMEOUT(notes->hasActiveFocus(), kWaitMs);
        type(u"quiet"_s);
        cleaned.cleanedText = u"First words!"_s;
        recording->setCleanupResults({cleaned});
        QVERIFY(notes->hasActiveFocus());
        type(u" room"_s);
        QCOMPARE(recording->notes(), u"quiet room"_s);
    }

    void recordButtonFollowsTheRecorder()
    {
        show({stored(1)});
        QCOMPARE(buttonText(u"recordButton"_s), u"Record"_s);
        click(item(u"recordButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(w->state->isRecording(), kWaitMs);
        QCOMPARE(buttonText(u"recordButton"_s), u"Stop"_s);
        QVERIFY(w->microphone);
        w->microphone->deliverSamples(std::vector<float>(16000, 0.0f));

        click(item(u"recordButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!w->state->isRecording(), kWaitMs);
        QCOMPARE(buttonText(u"recordButton"_s), u"Record"_s);
        // The new clip comes first and is selected.
        QTRY_COMPARE_WITH_TIMEOUT(w->state->recordings().size(), 2, kWaitMs);
        QCOMPARE(w->state->selectedRecording(), w->state->recordings().first());
        QTRY_VERIFY_WITH_TIMEOUT(shown(item(u"recordingDetail"_s)), kWaitMs);
        QQuickItem *list = item(u"recordingList"_s);
        QCOMPARE(list->property("count").toInt(), 2);
    }

    void statsOpenAndClose()
    {
        WorkbenchRecordingData rated = stored(1);
        rated.sttResults.first().rating = ResultRating::up;
        show({rated, stored(2)});
        QVERIFY(!m_view->statsOpen());
        click(item(u"statsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_view->statsOpen(), kWaitMs);
        QObject *popup = m_window->findChild<QObject *>(u"statsPopup"_s);
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(item(u"recordingsText"_s), kWaitMs);
        QCOMPARE(item(u"recordingsText"_s)->property("text").toString(), u"2 recordings"_s);

        click(item(u"statsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), kWaitMs);
        QVERIFY(!m_view->statsOpen());
        click(item(u"statsButton"_s));
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), kWaitMs);
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->statsOpen(), kWaitMs);
    }
};

QTEST_MAIN(WorkbenchWindowViewTest)
#include "WorkbenchWindowView.moc"
