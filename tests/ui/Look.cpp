// The shared look: every symbol name has a glyph in the installed symbol font, texts turn into safe rich
// text, and the day phase reaches cards through the palette the window sets.
#include "ui/shared/Look.h"
#include "ui/shared/RenderCost.h"
#include "ui/shared/Theme.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <cmath>

using namespace Qt::StringLiterals;

class LookTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { installLook(); }

    void everySymbolHasAGlyph()
    {
        const QRawFont font = QRawFont::fromFont(QFont(Theme::symbolFamily()));
        QCOMPARE(font.familyName(), Theme::symbolFamily());
        const QStringList names = Theme::symbolNames();
        QVERIFY(names.contains(u"chevron.right"_s));
        for (const QString &name : names) {
            const QString glyph = Theme::symbol(name);
            QCOMPARE(glyph.size(), 1);
            QVERIFY2(font.supportsCharacter(glyph.front()), qPrintable(name));
        }
        QVERIFY(Theme::symbol(u"no.such.symbol"_s).isEmpty());
    }

    void markup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("bold") << u"Press **fn** to start dictating."_s << u"Press <b>fn</b> to start dictating."_s;
        QTest::newRow("line break") << u"Save and recall anything.\nComing soon."_s
                                    << u"Save and recall anything.<br>Coming soon."_s;
        QTest::newRow("markup in the text is shown, not run")
            << u"<img src=x> & \"**a**\""_s << u"&lt;img src=x&gt; &amp; &quot;<b>a</b>&quot;"_s;
        QTest::newRow("an unpaired marker stays") << u"2 ** 3"_s << u"2 ** 3"_s;
        QTest::newRow("an empty pair stays") << u"a ****"_s << u"a ****"_s;
    }
    void markup()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(Theme::markup(text), html);
    }

    // Renderers that draw on the CPU, by the name OpenGL gives them, and graphics cards that are not.
    void softwareRendererNames_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << u"llvmpipe (LLVM 15.0.6, 256 bits)"_s << true;
        QTest::newRow("softpipe") << u"softpipe"_s << true;
        QTest::newRow("SwiftShader") << u"Google SwiftShader"_s << true;
        QTest::newRow("Intel") << u"Mesa Intel(R) UHD Graphics 620 (KBL GT2)"_s << false;
        QTest::newRow("AMD") << u"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"_s << false;
        QTest::newRow("virgl") << u"virgl (NVIDIA GeForce RTX 3060)"_s << false;
    }
    void softwareRendererNames()
    {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(RenderCost::isSoftwareRendererName(renderer), software);
    }

    // Chinese, Japanese and Korean text is drawn with real glyphs: no glyph of the laid-out text is the
    // font's missing-glyph box (glyph 0).
    void cjkTextHasGlyphs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("Japanese") << u"会議の議事録"_s;
        QTest::newRow("Korean") << u"회의록"_s;
        QTest::newRow("Chinese") << u"会议记录"_s;
        QTest::newRow("mixed with Latin") << u"Meeting 会議 회의"_s;
    }
    void cjkTextHasGlyphs()
    {
        QFETCH(QString, text);
        QTextLayout layout(text, QGuiApplication::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int glyphs = 0;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes()) {
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
                ++glyphs;
            }
        }
        QVERIFY(glyphs > 0);
    }

    // Break opportunities (shown here as "|") go after the folder separators of paths and URLs and after
    // the hyphens of names, and nowhere else: a file name never breaks at "_" or ".".
    void breakPaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("broken");
        QTest::newRow("file name in a sentence")
            << u"Could not load ggml-large-v3-turbo-q8_0.bin."_s << u"Could not load ggml-|large-|v3-|turbo-|q8_0.bin."_s;
        QTest::newRow("absolute path")
            << u"Put it in /home/ana/.local/share/models"_s << u"Put it in /|home/|ana/|.local/|share/|models"_s;
        QTest::newRow("URL in quotes, not between its two slashes")
            << u"from \"https://huggingface.co/x\""_s << u"from \"https://|huggingface.co/|x\""_s;
        QTest::newRow("plain words stay whole")
            << u"Model download failed, e.g. twice: see example.com and/or re-try."_s
            << u"Model download failed, e.g. twice: see example.com and/or re-try."_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void breakPaths()
    {
        QFETCH(QString, text);
        QFETCH(QString, broken);
        QCOMPARE(Theme::breakPaths(text).replace(QChar(0x200B), u'|'), broken);
    }

    // White on the accent (every gold button's title) and on the title's outline reads at 3:1 or more,
    // by the contrast ratio of the colours' relative luminances.
    void whiteTextReads_data()
    {
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("lowestHue");
        QTest::addColumn<int>("highestHue");
        QTest::newRow("gold buttons") << Theme::brandGold() << 35 << 55;
        QTest::newRow("sidebar title's outline") << Theme::titleOutline() << 180 << 220;
    }
    void whiteTextReads()
    {
        QFETCH(QColor, background);
        QFETCH(int, lowestHue);
        QFETCH(int, highestHue);
        const auto luminance = [](const QColor &colour) {
            const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
        };
        QCOMPARE(background.alpha(), 255);
        const double ratio = (luminance(Qt::white) + 0.05) / (luminance(background) + 0.05);
        QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio)));
        // Still a gold, or the title row's blue.
        QVERIFY(background.hsvHue() >= lowestHue && background.hsvHue() <= highestHue);
        QVERIFY(background.hsvSaturationF() > 0.5);
    }

    // The specks over the background: faint (at most 4 of 255), light and dark alike, and the same tile
    // for every engine, so that pictures of a window stay the same from run to run.
    void backgroundSpecksAreFaintAndFixed()
    {
        QQmlEngine first;
        QQmlEngine second;
        prepareQmlEngine(first);
        prepareQmlEngine(second);
        const auto tile = [](QQmlEngine &engine) {
            auto *provider = dynamic_cast<QQuickImageProvider *>(engine.imageProvider(u"look"_s));
            QSize size;
            return provider ? provider->requestImage(u"noise"_s, &size, {}) : QImage();
        };
        const QImage specks = tile(first);
        QCOMPARE(specks.size(), QSize(128, 128));
        QCOMPARE(tile(second), specks);
        int light = 0;
        int dark = 0;
        for (int y = 0; y < specks.height(); ++y) {
            for (int x = 0; x < specks.width(); ++x) {
                const QRgb pixel = specks.pixel(x, y);
                QVERIFY(qAlpha(pixel) >= 1 && qAlpha(pixel) <= 4);
                (qRed(pixel) > 0 ? light : dark) += 1;
            }
        }
        QVERIFY(light > 6000 && dark > 6000);
    }

    // A window that switches to the night palette hands the phase to the cards inside it; a window that
    // sets nothing shows the day look.
    void cardsFollowThePhaseOfTheirWindow()
    {
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls.Basic
            import Quorvel.Look
            Item {
                property bool dark: true
                Control {
                    palette: Palettes.of(parent.dark)
                    contentItem: FrostedCard { objectName: "inside"; StyledLabel { text: "Account" } }
                }
                FrostedCard { objectName: "outside" }
            }
        )", QUrl(u"qrc:/test.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto *inside = root->findChild<QQuickItem *>(u"inside"_s);
        auto *outside = root->findChild<QQuickItem *>(u"outside"_s);
        QVERIFY(inside && outside);

        const auto fillAlpha = [](QQuickItem *card) {
            auto *background = card->property("background").value<QQuickItem *>();
            return qRound(background->property("color").value<QColor>().alphaF() * 100);
        };
        QCOMPARE(inside->property("isDarkPhase").toBool(), true);
        QCOMPARE(fillAlpha(inside), 8);
        QCOMPARE(outside->property("isDarkPhase").toBool(), false);
        QCOMPARE(fillAlpha(outside), 55);

        root->setProperty("dark", false);
        QCOMPARE(inside->property("isDarkPhase").toBool(), false);
        QCOMPARE(fillAlpha(inside), 55);
    }
};

QTEST_MAIN(LookTest)
#include "Look.moc"
