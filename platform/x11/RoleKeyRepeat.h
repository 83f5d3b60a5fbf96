#pragma once

// Only for platform/x11/.
#include <QString>

// Xlib last: its macros clash with Qt's names.
#include "platform/x11/XlibSupport.h"

// The X server's auto-repeat of the role key, off while the keyboard tap runs. Each repeated press of a held
// key activates the key's passive grab again, which the tap gives back at once, and each time the focused
// window loses and regains the focus (FocusOut and FocusIn, modes NotifyGrab and NotifyUngrab): browsers and
// GTK applications run their blur handlers, screen readers announce, 25 times a second through every
// dictation. Without repeats only the first press does it. Only this key's repeat changes: every other key
// repeats as the user set it.
//
// The setting is the server's, shared by every client, and outlives this process for as long as the server
// runs. So a note names the key from before its repeat goes off until it is on again: at the end of this
// object (the tap's stop, at quit), or, after a run that never got there (kill -9), at the next start, also
// when the role key has changed since. Without the note written, the repeat is left on.
class RoleKeyRepeat
{
public:
    // "$XDG_DATA_HOME/Quorvel/role-key-repeat-off-by-quorvel".
    [[nodiscard]] static QString defaultNotePath();
    // Turns on again the key whose note an earlier run left, and removes the note.
    static void restoreLeftOver(Display *display, const QString &notePath);

    // Turns the key's repeat off, unless it was off already: then it is left as it is.
    RoleKeyRepeat(Display *display, KeyCode key, QString notePath);
    // Turns it on again when it was turned off here, and removes the note.
    ~RoleKeyRepeat();
    RoleKeyRepeat(const RoleKeyRepeat &) = delete;
    RoleKeyRepeat &operator=(const RoleKeyRepeat &) = delete;

    // A keyboard attached since (plugged in, or enabled) repeats every key: the repeat goes off on it too.
    void reapply();

private:
    Display *m_display;
    KeyCode m_key;
    QString m_notePath;
    bool m_turnedOff = false;
};
