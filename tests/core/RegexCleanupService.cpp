#include "core/RegexCleanupService.h"

#include "LogCapture.h"

#include <QRegularExpression>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// Drives the asynchronous clean to its end on this thread's event loop.
QString cleanAndWait(RegexCleanupService &service, QString text, std::optional<QByteArray> picture = std::nullopt,
                     std::optional<AppContext> context = std::nullopt)
{
    std::optional<QString> result;
    QCoro::connect(service.clean(std::move(text), std::move(picture), std::move(context)), &service,
                   [&result](QString cleaned) { result = std::move(cleaned); });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 5000))
        qFatal("clean never finished");
    return *result;
}

} // namespace

class RegexCleanupServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clean_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("so after um survives, no capital without a sentence end")
            << u"um so I went to the the store new line it was basically closed"_s
            << u"So I went to the store\nit was closed."_s;
        QTest::newRow("new paragraph leaves an empty line")
            << u"hello world. this is new paragraph a test"_s << u"Hello world. This is\n\na test."_s;
        QTest::newRow("like between spaces is a filler, even as a verb") << u"I like pizza"_s << u"I pizza."_s;
        QTest::newRow("so at the start") << u"so I think we should go"_s << u"I think we should go."_s;
        QTest::newRow("so after a sentence end") << u"we need to stop. so let's go"_s << u"We need to stop. Let's go."_s;
        QTest::newRow("okay so") << u"okay so the plan is simple"_s << u"The plan is simple."_s;
        QTest::newRow("right before a comma keeps the comma") << u"right, that works"_s << u", that works."_s;
        QTest::newRow("I mean before a comma keeps the comma") << u"I mean, it works"_s << u", it works."_s;
        QTest::newRow("spaces collapse and leave punctuation") << u"uh the   cat , sat"_s << u"The cat, sat."_s;
        QTest::newRow("repeat keeps the first case") << u"The the cat"_s << u"The cat."_s;
        QTest::newRow("hmm with more m") << u"hmmm okay"_s << u"Okay."_s;
        QTest::newRow("question mark ends it") << u"what?"_s << u"What?"_s;
        QTest::newRow("spoken command alone") << u"New Line"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only spaces") << u"     "_s << QString();
        QTest::newRow("exclamation mark kept") << u"that is great!"_s << u"That is great!"_s;
        QTest::newRow("comma gets a full stop after it") << u"and then,"_s << u"And then,."_s;

        // Repeats separated by a line break are two sentences' words, not a stutter.
        QTest::newRow("repeat across a spoken paragraph break is kept")
            << u"end of it new paragraph it is"_s << u"End of it\n\nit is."_s;
        QTest::newRow("repeat across a spoken line break is kept")
            << u"that is that new line that is all"_s << u"That is that\nthat is all."_s;
        QTest::newRow("repeat with a tab is a stutter") << u"go\tgo now"_s << u"Go now."_s;
        QTest::newRow("threefold repeat") << u"we we we won"_s << u"We won."_s;

        QTest::newRow("every filler") << u"you know basically literally anyways anyway it works uh ah mm"_s
                                      << u"It works."_s;
        QTest::newRow("fillers inside words stay") << u"summary of the umbrella likely alright"_s
                                                   << u"Summary of the umbrella likely alright."_s;
        QTest::newRow("capital after each sentence end") << u"one. two! three? four"_s << u"One. Two! Three? Four."_s;
        QTest::newRow("upper case that grows") << u"ok. ßig"_s << u"Ok. SSig."_s;
        QTest::newRow("line break before punctuation goes") << u"first new line . second"_s << u"First. Second."_s;
        QTest::newRow("carriage return line feed is not split") << u"a \r\n b"_s << u"A \r\n b."_s;
        QTest::newRow("non-letter first character") << u"42 apples"_s << u"42 apples."_s;
    }

    void clean()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        RegexCleanupService service;
        QCOMPARE(cleanAndWait(service, input), expected);
        QCOMPARE(service.apply(input), expected);
    }

    void pictureAndContextChangeNothing()
    {
        RegexCleanupService service;
        const QString input = u"um so like, the the plan new line is basically done"_s;
        AppContext context;
        context.appName = u"Mail"_s;
        context.category = AppContext::Category::email;
        QCOMPARE(cleanAndWait(service, input, QByteArray("\xff\xd8\xff", 3), context), cleanAndWait(service, input));
    }

    void logsTheTimingLineWithPerceivedCharacters()
    {
        LogCapture log;
        RegexCleanupService service;
        // "é" written as e + combining accent is one character for the count.
        const QString input = u"cafe\u0301 um ok"_s;
        QCOMPARE(cleanAndWait(service, input), u"Café ok."_s.normalized(QString::NormalizationForm_D));
        const QStringList lines = log.texts(u"RegexCleanup"_s);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(u"^\\[TIMING\\] Regex cleanup: \\d+\\.\\d{3}s — 10 → 8 chars$"_s)
                     .match(lines.first())
                     .hasMatch(),
                 qPrintable(lines.first()));
    }

    void normalizeSpacingTrimsLinesButNotLineBreaks()
    {
        QCOMPARE(RegexCleanupService::normalizeSpacing(u"  a\t \n\u00a0b  \n\n c "_s), u"a\nb\n\nc"_s);
        QCOMPARE(RegexCleanupService::normalizeSpacing(u"tab\t\tstays"_s), u"tab\t\tstays"_s);
    }
};

QTEST_GUILESS_MAIN(RegexCleanupServiceTest)
#include "RegexCleanupService.moc"
