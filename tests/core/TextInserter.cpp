#include "core/TextInserter.h"

#include "FakeClock.h"
#include "FakeKeySynthesizer.h"
#include "FakePasteboard.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

class TextInserterTest : public QObject
{
    Q_OBJECT

private:
    FakeClock m_clock;
    std::optional<FakePasteboard> m_pasteboard;
    std::optional<FakeKeySynthesizer> m_keys;
    std::optional<TextInserter> m_inserter;
    QList<std::optional<QString>> m_clipboardAtPaste;

private Q_SLOTS:
    void init()
    {
        m_pasteboard.emplace();
        m_keys.emplace();
        m_clipboardAtPaste.clear();
        m_keys->setOnPaste([this] { m_clipboardAtPaste.append(m_pasteboard->plainText()); });
        AppEnvironment env;
        env.clock = &m_clock;
        env.pasteboard = &*m_pasteboard;
        env.keySynthesizer = &*m_keys;
        m_inserter.emplace(env);
    }

    void cleanup()
    {
        m_inserter.reset();
        m_clock.advance(10s);
    }

    void earlierTextComesBackAfterHalfASecond_data()
    {
        QTest::addColumn<std::optional<QString>>("before");
        QTest::addColumn<std::optional<QString>>("after");
        QTest::newRow("plain text is restored") << std::optional(u"abc"_s) << std::optional(u"abc"_s);
        QTest::newRow("an empty string is still a string") << std::optional(QString()) << std::optional(QString());
        QTest::newRow("no text: the dictation stays")
            << std::optional<QString>() << std::optional(u"dictated words"_s);
    }

    void earlierTextComesBackAfterHalfASecond()
    {
        QFETCH(std::optional<QString>, before);
        QFETCH(std::optional<QString>, after);
        if (before)
            m_pasteboard->setPlainText(*before);
        else
            m_pasteboard->holdNonTextContent();

        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"dictated words"_s));
        QCOMPARE(m_keys->pasteCount(), 0);

        m_clock.advance(TextInserter::kSettleDelay);
        QCOMPARE(m_keys->pasteCount(), 1);
        QCOMPARE(m_clipboardAtPaste, QList<std::optional<QString>>{u"dictated words"_s});

        m_clock.advance(TextInserter::kRestoreDelay - 1ms);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"dictated words"_s));
        m_clock.advance(1ms);
        QCOMPARE(m_pasteboard->plainText(), after);
        QCOMPARE(m_clock.pendingCount(), 0);
    }

    void somethingCopiedMeanwhileIsNotOverwritten()
    {
        m_pasteboard->setPlainText(u"abc"_s);
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        m_clock.advance(300ms);
        m_pasteboard->setPlainText(u"copied by the user"_s);
        m_clock.advance(1s);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"copied by the user"_s));
    }

    void aSecondPasteKeepsTheUsersOwnText()
    {
        m_pasteboard->setPlainText(u"abc"_s);
        m_inserter->pasteIntoFocusedApp(u"first"_s);
        m_clock.advance(200ms);
        m_inserter->pasteIntoFocusedApp(u"second"_s);
        m_clock.advance(1s);
        QCOMPARE(m_keys->pasteCount(), 2);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
    }

    void aPasteBeforeTheShortcutStillPastesEachText()
    {
        m_pasteboard->setPlainText(u"abc"_s);
        m_inserter->pasteIntoFocusedApp(u"first"_s);
        m_inserter->pasteIntoFocusedApp(u"second"_s);
        QCOMPARE(m_clipboardAtPaste, QList<std::optional<QString>>{u"first"_s});
        m_clock.advance(1s);
        QCOMPARE(m_clipboardAtPaste, (QList<std::optional<QString>>{u"first"_s, u"second"_s}));
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
    }

    void aFailedShortcutStillRestores()
    {
        m_keys->setFails(true);
        m_pasteboard->setPlainText(u"abc"_s);
        m_inserter->pasteIntoFocusedApp(u"dictated words"_s);
        m_clock.advance(1s);
        QCOMPARE(m_pasteboard->plainText(), std::optional(u"abc"_s));
    }
};

QTEST_GUILESS_MAIN(TextInserterTest)
#include "TextInserter.moc"
