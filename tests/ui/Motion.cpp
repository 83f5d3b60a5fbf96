// The windows' transitions, stepped by the test's own animation clock: each is part-way at half its
// duration and at rest, in the right state, once it is over. Nothing waits for real time, so a busy machine
// samples the same frames as an idle one.
#include "ui/overlay/SpringCurve.h"
#include "ui/shared/Look.h"

#include <QAbstractAnimation>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Time moves only when the test says so.
class SteppedAnimationDriver final : public QAnimationDriver
{
public:
    void step(int ms)
    {
        m_elapsed += ms;
        advance();
    }
    [[nodiscard]] qint64 elapsed() const override { return m_elapsed; }

protected:
    // Each run of animations counts from its own start, as the timer that drives them expects.
    void start() override
    {
        m_elapsed = 0;
        QAnimationDriver::start();
    }

private:
    qint64 m_elapsed = 0;
};

// Lays out every positioner and layout under `item`, inner ones first, as a window's polish would: the
// items are not shown. (Other items' polish, such as a shape's, needs a window.)
void polishAll(QQuickItem *item)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        polishAll(child);
    if (item->inherits("QQuickBasePositioner") || item->inherits("QQuickLayout"))
        item->ensurePolished();
}

bool isPartWay(double value, double from, double to)
{
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    const double margin = (high - low) * 0.05;
    return value > low + margin && value < high - margin;
}

} // namespace

class MotionTest : public QObject
{
    Q_OBJECT

private:
    SteppedAnimationDriver m_driver;
    std::unique_ptr<QQmlEngine> m_engine;

    // Moves the clock on by `ms` in frames of 4 ms, then lets what the frames scheduled happen (a loader's
    // item goes once it is unloaded).
    void run(int ms)
    {
        QCoreApplication::processEvents();
        for (int done = 0; done < ms; done += 4)
            m_driver.step(4);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // After a change: runs frames until the transition it started has left its first value (an animation
    // starts with the first frame after its change), so that what follows counts from its start.
    template<typename Value>
    bool begin(Value value)
    {
        const auto first = value();
        for (int frame = 0; frame < 50; ++frame) {
            QCoreApplication::processEvents();
            m_driver.step(4);
            if (value() != first)
                return true;
        }
        return false;
    }

    std::unique_ptr<QObject> create(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(m_engine.get());
        component.setData(qml, QUrl(u"qrc:/motion-test.qml"_s));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        if (!object)
            qWarning().noquote() << component.errorString();
        return object;
    }

    static QQuickItem *item(QObject *root, const QString &name)
    {
        return root->objectName() == name ? qobject_cast<QQuickItem *>(root) : root->findChild<QQuickItem *>(name);
    }
    static double number(QObject *object, const char *property) { return object->property(property).toDouble(); }

private Q_SLOTS:
    void initTestCase()
    {
        installLook();
        m_driver.install();
    }
    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        prepareQmlEngine(*m_engine);
    }
    void cleanup() { m_engine.reset(); }

    // A past meeting opens and closes over 0.2 s: its transcript fades and its room grows together.
    void meetingRowOpens()
    {
        auto row = create(R"(
            import QtQuick
            import Quorvel.Main
            MeetingRow {
                width: 500
                title: "Weekly planning"; date: "Jan 5, 2026"; duration: "30:05"
                isCompleted: true; status: "completed"; transcript: "Speaker A: ship it."
            }
        )");
        QVERIFY(row);
        QQuickItem *opened = item(row.get(), u"meetingExpansion"_s);
        QVERIFY(opened);
        QVERIFY(!opened->isVisible());

        QVERIFY(QMetaObject::invokeMethod(row.get(), "toggleExpanded"));
        QVERIFY(begin([&] { return opened->opacity(); }));
        run(96);
        polishAll(qobject_cast<QQuickItem *>(row.get()));
        QVERIFY2(isPartWay(opened->opacity(), 0, 1), qPrintable(QString::number(opened->opacity())));
        const double halfHeight = opened->implicitHeight();
        run(120);
        polishAll(qobject_cast<QQuickItem *>(row.get()));
        QCOMPARE(opened->opacity(), 1.0);
        QVERIFY(opened->isVisible());
        QVERIFY(isPartWay(halfHeight, 0, opened->implicitHeight()));

        QVERIFY(QMetaObject::invokeMethod(row.get(), "toggleExpanded"));
        QVERIFY(begin([&] { return opened->opacity(); }));
        run(96);
        QVERIFY(isPartWay(opened->opacity(), 0, 1));
        run(120);
        QCOMPARE(opened->opacity(), 0.0);
        QVERIFY(!opened->isVisible());
        QCOMPARE(row->property("isExpanded").toBool(), false);
    }

    // "Dictation Settings" closes and opens over 0.2 s: the content fades as the spacing closes to 0 and
    // opens to 12, and the content stays built until it has faded out.
    void collapsibleCardFadesWithItsSpacing()
    {
        auto card = create(R"(
            import QtQuick
            import Quorvel.Main
            CollapsibleCard {
                width: 400
                title: "Dictation Settings"
                content: Component { Rectangle { objectName: "built"; implicitHeight: 80; color: "gold" } }
            }
        )");
        QVERIFY(card);
        QQuickItem *content = item(card.get(), u"cardContent"_s);
        QVERIFY(content);
        QQuickItem *column = content->parentItem();
        QCOMPARE(number(column, "spacing"), 12.0);

        card->setProperty("isExpanded", false);
        QVERIFY(begin([&] { return content->opacity(); }));
        run(96);
        QVERIFY(isPartWay(content->opacity(), 0, 1));
        QVERIFY(isPartWay(number(column, "spacing"), 0, 12));
        QVERIFY(item(card.get(), u"built"_s)); // still there while it fades
        run(120);
        QVERIFY(!content->isVisible());
        QCOMPARE(number(column, "spacing"), 0.0);
        QVERIFY(!item(card.get(), u"built"_s));

        card->setProperty("isExpanded", true);
        QVERIFY(begin([&] { return content->opacity(); }));
        run(96);
        QVERIFY(isPartWay(content->opacity(), 0, 1));
        QVERIFY(isPartWay(number(column, "spacing"), 0, 12));
        run(120);
        QCOMPARE(content->opacity(), 1.0);
        QCOMPARE(number(column, "spacing"), 12.0);
        QVERIFY(item(card.get(), u"built"_s));
    }

    // "Copied!" fades in and out (0.35 s) and takes no room once gone.
    void copiedNoteFades()
    {
        auto row = create(R"(
            import QtQuick
            import Quorvel.Main
            DictationLogRow {
                width: 500
                index: 0; text: "Hello there."; dayLabel: "Today"; timeLabel: "09:41"
                hasAudio: false; showCopied: false
            }
        )");
        QVERIFY(row);
        QQuickItem *note = item(row.get(), u"copiedNote"_s);
        QVERIFY(note);
        QVERIFY(!note->isVisible());
        row->setProperty("showCopied", true);
        QVERIFY(begin([&] { return note->opacity(); }));
        run(171);
        QVERIFY(note->isVisible());
        QVERIFY(isPartWay(note->opacity(), 0, 1));
        run(200);
        QCOMPARE(note->opacity(), 1.0);
        row->setProperty("showCopied", false);
        QVERIFY(begin([&] { return note->opacity(); }));
        run(171);
        QVERIFY(isPartWay(note->opacity(), 0, 1));
        run(200);
        QVERIFY(!note->isVisible());
    }

    // The overlay through a hands-free dictation: the tag and the warning rise from below as they fade
    // in; the buttons scale from their centres; at the stop the spinner comes in place of the waveform,
    // centred in the pill all along; a new message fades the old one out and itself in.
    void overlayTransitions()
    {
        auto model = create(R"(
            import QtQuick
            QtObject {
                property bool appear: true
                property bool showsLocalModeTag: true
                property bool showsNotReadyTag: false
                property bool showModeLabelAnimated: false
                property bool timeWarningVisible: false
                property bool controlsVisible: false
                property bool processingVisible: false
                readonly property bool showsSpinner: processingVisible
                property string processingMessage: "Processing..."
                property var barHeights: [4, 6, 8, 10, 8, 6, 4]
                function cancel() {}
                function stop() {}
            }
        )");
        QVERIFY(model);
        QQmlComponent component(m_engine.get(), QUrl(u"qrc:/Quorvel/Overlay/RecordingOverlay.qml"_s));
        std::unique_ptr<QObject> overlay(component.createWithInitialProperties(
            {{u"overlay"_s, QVariant::fromValue(model.get())},
             {u"springEasing"_s, QVariant::fromValue(SpringCurve::easing())},
             {u"springMs"_s, SpringCurve::durationMs()}}));
        QVERIFY2(overlay, qPrintable(component.errorString()));
        auto *root = qobject_cast<QQuickItem *>(overlay.get());
        polishAll(root);

        const auto moved = [&](const QString &name) { return overlay->findChild<QObject *>(name)->property("y").toDouble(); };
        QQuickItem *tag = item(root, u"modeTag"_s);
        QVERIFY(tag && overlay->findChild<QObject *>(u"modeTagMove"_s));
        const double tagStart = moved(u"modeTagMove"_s);
        QVERIFY(tagStart > tag->height()); // below its place, at the capsule's edge
        model->setProperty("showModeLabelAnimated", true);
        QVERIFY(begin([&] { return tag->opacity(); }));
        run(146);
        QVERIFY(isPartWay(tag->opacity(), 0, 1));
        QVERIFY(isPartWay(moved(u"modeTagMove"_s), tagStart, 0));
        run(170);
        QCOMPARE(tag->opacity(), 1.0);
        QCOMPARE(moved(u"modeTagMove"_s), 0.0);

        QQuickItem *warning = item(root, u"timeWarning"_s);
        QVERIFY(warning && !warning->isVisible());
        model->setProperty("timeWarningVisible", true);
        QVERIFY(begin([&] { return warning->opacity(); }));
        run(121);
        QVERIFY(isPartWay(warning->opacity(), 0, 1));
        QVERIFY(moved(u"warningMove"_s) > 0);
        run(140);
        QCOMPARE(warning->opacity(), 1.0);
        QCOMPARE(moved(u"warningMove"_s), 0.0);
        model->setProperty("timeWarningVisible", false);
        QVERIFY(begin([&] { return warning->opacity(); }));
        run(121);
        QVERIFY(isPartWay(warning->opacity(), 0, 1));
        QVERIFY(moved(u"warningMove"_s) > 0);
        run(140);
        QVERIFY(!warning->isVisible());

        QQuickItem *cancel = item(root, u"cancelButton"_s)->parentItem();
        QQuickItem *stop = item(root, u"stopButton"_s)->parentItem();
        QVERIFY(!item(root, u"cancelSlot"_s)->isVisible());
        model->setProperty("controlsVisible", true);
        QVERIFY(begin([&] { return cancel->scale(); }));
        run(71);
        QVERIFY(isPartWay(cancel->scale(), 0, 1));
        QVERIFY(isPartWay(stop->opacity(), 0, 1));
        run(90);
        QCOMPARE(cancel->scale(), 1.0);
        QCOMPARE(stop->opacity(), 1.0);

        // The stop: buttons out, spinner in, in one tick.
        QQuickItem *pill = item(root, u"pill"_s);
        QQuickItem *processing = item(root, u"processing"_s);
        QQuickItem *middle = item(root, u"middle"_s);
        const auto offCentre = [&] {
            polishAll(root);
            const double processingCentre = processing->mapToItem(root, QPointF(processing->width() / 2, 0)).x();
            const double pillCentre = pill->mapToItem(root, QPointF(pill->width() / 2, 0)).x();
            return std::abs(processingCentre - pillCentre);
        };
        model->setProperty("controlsVisible", false);
        model->setProperty("processingVisible", true);
        QVERIFY(begin([&] { return processing->opacity(); }));
        run(96);
        QVERIFY(isPartWay(processing->opacity(), 0, 1));
        QVERIFY(isPartWay(item(root, u"waveform"_s)->opacity(), 0, 1));
        QVERIFY(isPartWay(middle->width(), 64, 160));
        QVERIFY2(offCentre() < 1, qPrintable(QString::number(offCentre())));
        run(120);
        QCOMPARE(processing->opacity(), 1.0);
        QVERIFY(!item(root, u"waveform"_s)->isVisible());
        QVERIFY(!item(root, u"stopSlot"_s)->isVisible());
        QCOMPARE(middle->width(), 160.0);
        QVERIFY2(offCentre() < 1, qPrintable(QString::number(offCentre())));
        // The spinner turns, white, beside the message.
        QQuickItem *spinner = item(root, u"spinner"_s);
        QVERIFY(spinner->isVisible() && spinner->width() > 0);
        QVERIFY(spinner->mapToItem(root, QPointF(spinner->width(), 0)).x()
                <= item(root, u"processingMessage"_s)->mapToItem(root, QPointF(0, 0)).x());
        QCOMPARE(overlay->findChild<QObject *>(u"spinnerArc"_s)->property("strokeColor").value<QColor>(), QColor(Qt::white));
        QQuickItem *ring = spinner->childItems().value(0);
        QVERIFY(ring);
        const double turn = ring->rotation();
        run(100);
        QVERIFY(ring->rotation() != turn);

        QQuickItem *message = item(root, u"processingMessage"_s);
        model->setProperty("processingMessage", u"Taking a little longer..."_s);
        QVERIFY(begin([&] { return message->opacity(); }));
        run(71);
        QVERIFY(isPartWay(message->opacity(), 0, 1));
        QCOMPARE(message->property("text").toString(), u"Processing..."_s);
        run(100);
        QCOMPARE(message->property("text").toString(), u"Taking a little longer..."_s);
        run(150);
        QCOMPARE(message->opacity(), 1.0);
        QVERIFY2(offCentre() < 1, qPrintable(QString::number(offCentre())));
    }
};

QTEST_MAIN(MotionTest)
#include "Motion.moc"
