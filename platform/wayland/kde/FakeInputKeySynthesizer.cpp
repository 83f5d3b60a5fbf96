#include "platform/wayland/kde/FakeInputKeySynthesizer.h"

#include "platform/Logging.h"
#include "platform/wayland/WaylandConnection.h"

#include <QList>

// The protocols' keys are Linux input event codes.
#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include "fake-input-client.h"

QUORVEL_LOGGING_CATEGORY(lcFakeInput, "KeySynthesizer")

namespace {
// keyboard_key came with version 4.
constexpr uint32_t kKeyboardVersion = 4;
} // namespace

FakeInputKeySynthesizer::FakeInputKeySynthesizer(WaylandConnection &connection,
                                                 std::function<PasteShortcut()> activeWindowShortcut)
    : m_connection(connection)
    , m_activeWindowShortcut(std::move(activeWindowShortcut))
{
    m_fakeInput = static_cast<org_kde_kwin_fake_input *>(connection.bind(&org_kde_kwin_fake_input_interface, kKeyboardVersion));
    if (m_fakeInput && org_kde_kwin_fake_input_get_version(m_fakeInput) < kKeyboardVersion) {
        org_kde_kwin_fake_input_destroy(m_fakeInput);
        m_fakeInput = nullptr;
    }
    if (!m_fakeInput) {
        qCWarning(lcFakeInput, "KWin offers no fake input with keys to Quorvel: install quorvel.desktop with "
                               "scripts/run (it grants org_kde_kwin_fake_input); the paste reaches only X11 "
                               "applications");
        return;
    }
    org_kde_kwin_fake_input_authenticate(m_fakeInput, "Quorvel", "paste dictated text");
    connection.roundtrip();
}

FakeInputKeySynthesizer::~FakeInputKeySynthesizer()
{
    if (m_fakeInput)
        org_kde_kwin_fake_input_destroy(m_fakeInput);
    m_connection.flush();
}

bool FakeInputKeySynthesizer::isAvailable() const
{
    return m_fakeInput != nullptr;
}

PasteShortcut FakeInputKeySynthesizer::pasteShortcutForFocusedWindow()
{
    return m_activeWindowShortcut ? m_activeWindowShortcut() : PasteShortcut::ControlV;
}

bool FakeInputKeySynthesizer::postPasteKeystroke(PasteShortcut shortcut)
{
    if (!m_fakeInput || m_connection.isBroken())
        return false;
    QList<uint32_t> modifiers;
    if (shortcut != PasteShortcut::ShiftInsert)
        modifiers.append(KEY_LEFTCTRL);
    if (shortcut != PasteShortcut::ControlV)
        modifiers.append(KEY_LEFTSHIFT);
    const uint32_t key = shortcut == PasteShortcut::ShiftInsert ? KEY_INSERT : KEY_V;
    for (const uint32_t modifier : modifiers)
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, modifier, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(m_fakeInput, key, WL_KEYBOARD_KEY_STATE_PRESSED);
    org_kde_kwin_fake_input_keyboard_key(m_fakeInput, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it)
        org_kde_kwin_fake_input_keyboard_key(m_fakeInput, *it, WL_KEYBOARD_KEY_STATE_RELEASED);
    return m_connection.roundtrip();
}
