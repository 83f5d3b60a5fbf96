#include "core/HotkeyLogic.h"

#include "platform/Logging.h"

using namespace Qt::StringLiterals;

namespace {

HotkeyDecision passed(HotkeyState state)
{
    return HotkeyDecision{KeyVerdict::Pass, state, std::nullopt, false, {}};
}

HotkeyDecision decideFlagsChanged(qint64 keyCode, quint64 flags, HotkeyState state)
{
    // A modifier changing while fn is held leaves the gesture alone: fn's release still ends it.
    if (keyCode != kFnKeyCode)
        return passed(state);

    const bool fnFlag = (flags & kFnFlag) != 0;
    if (fnFlag && !state.fnKeyDown) {
        return HotkeyDecision{KeyVerdict::Swallow, HotkeyState{true, false, false},
                              HotkeyPost{HotkeyCallback::FnDown, false}, false, u"fn DOWN"_s};
    }
    if (!fnFlag && state.fnKeyDown) {
        const bool spaceHeld = state.spacePressedDuringFn;
        const QString line = QString::asprintf("fn UP — spaceHeld=%s otherKeys=%s", boolText(spaceHeld),
                                               boolText(state.otherKeysDuringFn));
        std::optional<HotkeyPost> post;
        if (!state.otherKeysDuringFn)
            post = HotkeyPost{HotkeyCallback::FnUp, spaceHeld};
        return HotkeyDecision{KeyVerdict::Swallow, HotkeyState{}, post, false, line};
    }
    // A second press without a release, or a release we never saw pressed (the tap started while fn
    // was held): not ours to interpret.
    return passed(state);
}

HotkeyDecision decideKeyDown(qint64 keyCode, HotkeyState state)
{
    if (!state.fnKeyDown)
        return passed(state);
    if (keyCode == kSpaceKeyCode) {
        state.spacePressedDuringFn = true;
        return HotkeyDecision{KeyVerdict::Swallow, state, std::nullopt, false, u"fn+SPACE detected — hold mode"_s};
    }
    if (state.otherKeysDuringFn)
        return passed(state);
    // The key that cancels still reaches the application: the user meant to type it.
    state.otherKeysDuringFn = true;
    return HotkeyDecision{KeyVerdict::Pass, state, HotkeyPost{HotkeyCallback::FnCancelled, false}, false,
                          QString::asprintf("fn+other key (%lld) — cancelling", static_cast<long long>(keyCode))};
}

} // namespace

HotkeyDecision decideHotkeyEvent(KeyEventType type, qint64 keyCode, quint64 flags, HotkeyState state)
{
    switch (type) {
    case KeyEventType::TapDisabledByTimeout:
    case KeyEventType::TapDisabledByUserInput: {
        HotkeyDecision decision = passed(state);
        decision.reenableTap = true;
        return decision;
    }
    case KeyEventType::FlagsChanged:
        return decideFlagsChanged(keyCode, flags, state);
    case KeyEventType::KeyDown:
        return decideKeyDown(keyCode, state);
    case KeyEventType::KeyUp:
        if (keyCode == kSpaceKeyCode && state.fnKeyDown)
            return HotkeyDecision{KeyVerdict::Swallow, state, std::nullopt, false, {}};
        return passed(state);
    }
    return passed(state);
}
