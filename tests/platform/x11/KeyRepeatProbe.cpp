#include "KeyRepeatProbe.h"

#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

bool bitOf(const unsigned char *bits, int key)
{
    return (bits[key / 8] & (1 << (key % 8))) != 0;
}

} // namespace

KeyRepeatProbe::KeyRepeatProbe()
    : m_display(XOpenDisplay(nullptr))
{
}

KeyRepeatProbe::~KeyRepeatProbe()
{
    if (m_display)
        XCloseDisplay(m_display);
}

int KeyRepeatProbe::keycode(const char *keysymName) const
{
    return XKeysymToKeycode(m_display, XStringToKeysym(keysymName));
}

bool KeyRepeatProbe::globalRepeatOn() const
{
    XKeyboardState state{};
    XGetKeyboardControl(m_display, &state);
    return state.global_auto_repeat == AutoRepeatModeOn;
}

bool KeyRepeatProbe::repeats(int key) const
{
    XKeyboardState state{};
    XGetKeyboardControl(m_display, &state);
    return bitOf(reinterpret_cast<const unsigned char *>(state.auto_repeats), key);
}

void KeyRepeatProbe::setRepeat(int key, bool on) const
{
    XKeyboardControl control{};
    control.key = key;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    XChangeKeyboardControl(m_display, KBKey | KBAutoRepeatMode, &control);
    XSync(m_display, False);
}

std::optional<int> KeyRepeatProbe::deviceNamed(const char *name) const
{
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(m_display, XIAllDevices, &count);
    std::optional<int> id;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, name) == 0)
            id = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    return id;
}

bool KeyRepeatProbe::deviceRepeats(int device, int key) const
{
    XkbDescPtr keyboard = XkbAllocKeyboard();
    keyboard->device_spec = device;
    XkbGetControls(m_display, XkbPerKeyRepeatMask, keyboard);
    const bool on = bitOf(keyboard->ctrls->per_key_repeat, key);
    XkbFreeKeyboard(keyboard, 0, True);
    return on;
}

void KeyRepeatProbe::reattachRepeating(int device, int key) const
{
    XIDetachSlaveInfo detach{XIDetachSlave, device};
    XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&detach), 1);
    XkbDescPtr keyboard = XkbAllocKeyboard();
    keyboard->device_spec = device;
    XkbGetControls(m_display, XkbPerKeyRepeatMask, keyboard);
    keyboard->ctrls->per_key_repeat[key / 8] |= (1 << (key % 8));
    XkbSetControls(m_display, XkbPerKeyRepeatMask, keyboard);
    XkbFreeKeyboard(keyboard, 0, True);
    XIAttachSlaveInfo attach{XIAttachSlave, device, deviceNamed("Virtual core keyboard").value_or(3)};
    XIChangeHierarchy(m_display, reinterpret_cast<XIAnyHierarchyChangeInfo *>(&attach), 1);
    XSync(m_display, False);
}
