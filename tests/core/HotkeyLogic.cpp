#include "core/HotkeyLogic.h"

#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(KeyEventType)
Q_DECLARE_METATYPE(HotkeyState)
Q_DECLARE_METATYPE(KeyVerdict)
Q_DECLARE_METATYPE(std::optional<HotkeyPost>)

namespace {
const HotkeyState kIdle{};
const HotkeyState kHeld{true, false, false};
const HotkeyState kHeldSpace{true, true, false};
const HotkeyState kHeldOther{true, false, true};
const HotkeyState kHeldBoth{true, true, true};

constexpr qint64 kLetterA = kNativeKeyCodeBase + 38;
constexpr qint64 kShift = kNativeKeyCodeBase + 50;
// The desktop's own codes that happen to equal fn's and space's never reach the logic as such.
constexpr qint64 kNativeGrave = kNativeKeyCodeBase + 49;

const std::optional<HotkeyPost> kNoPost;
const std::optional<HotkeyPost> kFnDown = HotkeyPost{HotkeyCallback::FnDown, false};
const std::optional<HotkeyPost> kCancelled = HotkeyPost{HotkeyCallback::FnCancelled, false};
std::optional<HotkeyPost> fnUp(bool spaceHeld) { return HotkeyPost{HotkeyCallback::FnUp, spaceHeld}; }
} // namespace

class HotkeyLogicTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decidesEachEvent_data()
    {
        QTest::addColumn<KeyEventType>("type");
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<HotkeyState>("before");
        QTest::addColumn<KeyVerdict>("verdict");
        QTest::addColumn<HotkeyState>("after");
        QTest::addColumn<std::optional<HotkeyPost>>("post");
        QTest::addColumn<bool>("reenable");
        QTest::addColumn<QString>("debugLine");

        const auto flags = KeyEventType::FlagsChanged;
        const auto down = KeyEventType::KeyDown;
        const auto up = KeyEventType::KeyUp;
        const QString none;

        QTest::newRow("tap disabled by time-out is re-enabled, state kept")
            << KeyEventType::TapDisabledByTimeout << 0ll << 0ull << kHeldSpace
            << KeyVerdict::Pass << kHeldSpace << kNoPost << true << none;
        QTest::newRow("tap disabled by user input is re-enabled")
            << KeyEventType::TapDisabledByUserInput << 0ll << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << true << none;

        QTest::newRow("fn down starts the gesture")
            << flags << kFnKeyCode << kFnFlag << kIdle
            << KeyVerdict::Swallow << kHeld << kFnDown << false << u"fn DOWN"_s;
        QTest::newRow("fn down with other flags set still counts")
            << flags << kFnKeyCode << (kFnFlag | 0x20000ull) << kIdle
            << KeyVerdict::Swallow << kHeld << kFnDown << false << u"fn DOWN"_s;
        QTest::newRow("second fn down while held passes untouched")
            << flags << kFnKeyCode << kFnFlag << kHeldSpace
            << KeyVerdict::Pass << kHeldSpace << kNoPost << false << none;
        QTest::newRow("fn up alone")
            << flags << kFnKeyCode << 0ull << kHeld
            << KeyVerdict::Swallow << kIdle << fnUp(false) << false << u"fn UP — spaceHeld=false otherKeys=false"_s;
        QTest::newRow("fn up after space reports hold mode")
            << flags << kFnKeyCode << 0ull << kHeldSpace
            << KeyVerdict::Swallow << kIdle << fnUp(true) << false << u"fn UP — spaceHeld=true otherKeys=false"_s;
        QTest::newRow("fn up after a cancelling key posts nothing")
            << flags << kFnKeyCode << 0ull << kHeldOther
            << KeyVerdict::Swallow << kIdle << kNoPost << false << u"fn UP — spaceHeld=false otherKeys=true"_s;
        QTest::newRow("fn up after a letter then space posts nothing")
            << flags << kFnKeyCode << 0ull << kHeldBoth
            << KeyVerdict::Swallow << kIdle << kNoPost << false << u"fn UP — spaceHeld=true otherKeys=true"_s;
        QTest::newRow("fn release never seen pressed passes")
            << flags << kFnKeyCode << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;
        QTest::newRow("modifier change while held leaves the gesture alone")
            << flags << kShift << kFnFlag << kHeld
            << KeyVerdict::Pass << kHeld << kNoPost << false << none;
        QTest::newRow("modifier change while idle passes")
            << flags << kShift << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;

        QTest::newRow("space while held is swallowed")
            << down << kSpaceKeyCode << kFnFlag << kHeld
            << KeyVerdict::Swallow << kHeldSpace << kNoPost << false << u"fn+SPACE detected — hold mode"_s;
        QTest::newRow("space repeat is swallowed and logged again")
            << down << kSpaceKeyCode << kFnFlag << kHeldSpace
            << KeyVerdict::Swallow << kHeldSpace << kNoPost << false << u"fn+SPACE detected — hold mode"_s;
        QTest::newRow("space after a cancelling key is still swallowed")
            << down << kSpaceKeyCode << kFnFlag << kHeldOther
            << KeyVerdict::Swallow << kHeldBoth << kNoPost << false << u"fn+SPACE detected — hold mode"_s;
        QTest::newRow("space while idle passes")
            << down << kSpaceKeyCode << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;
        QTest::newRow("letter while held cancels once and reaches the application")
            << down << kLetterA << kFnFlag << kHeld
            << KeyVerdict::Pass << kHeldOther << kCancelled << false << u"fn+other key (65574) — cancelling"_s;
        QTest::newRow("letter after space cancels too")
            << down << kLetterA << kFnFlag << kHeldSpace
            << KeyVerdict::Pass << kHeldBoth << kCancelled << false << u"fn+other key (65574) — cancelling"_s;
        QTest::newRow("second letter posts nothing more")
            << down << kLetterA << kFnFlag << kHeldOther
            << KeyVerdict::Pass << kHeldOther << kNoPost << false << none;
        QTest::newRow("a native code equal to space's is another key")
            << down << kNativeGrave << kFnFlag << kHeld
            << KeyVerdict::Pass << kHeldOther << kCancelled << false << u"fn+other key (65585) — cancelling"_s;
        QTest::newRow("letter while idle passes")
            << down << kLetterA << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;

        QTest::newRow("space up while held is swallowed")
            << up << kSpaceKeyCode << kFnFlag << kHeldSpace
            << KeyVerdict::Swallow << kHeldSpace << kNoPost << false << none;
        QTest::newRow("space up after fn was released passes")
            << up << kSpaceKeyCode << 0ull << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;
        QTest::newRow("letter up while held passes")
            << up << kLetterA << kFnFlag << kHeldOther
            << KeyVerdict::Pass << kHeldOther << kNoPost << false << none;
        QTest::newRow("unknown event type passes")
            << KeyEventType(14) << kFnKeyCode << kFnFlag << kIdle
            << KeyVerdict::Pass << kIdle << kNoPost << false << none;
    }

    void decidesEachEvent()
    {
        QFETCH(KeyEventType, type);
        QFETCH(qint64, keyCode);
        QFETCH(quint64, flags);
        QFETCH(HotkeyState, before);

        const HotkeyDecision decision = decideHotkeyEvent(type, keyCode, flags, before);

        QTEST(decision.verdict, "verdict");
        QTEST(decision.state, "after");
        QTEST(decision.post, "post");
        QTEST(decision.reenableTap, "reenable");
        QTEST(decision.debugLine, "debugLine");
    }
};

QTEST_GUILESS_MAIN(HotkeyLogicTest)
#include "HotkeyLogic.moc"
