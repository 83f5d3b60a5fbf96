#include "platform/desktop/PasteShortcutTable.h"

#include <QStringView>

using namespace Qt::StringLiterals;

namespace {

struct ListedApplication {
    PasteShortcut shortcut;
    const char16_t *windowClass; // lower case
};

// Applications by the lower-case WM_CLASS names they announce (some announce a variant of their program
// name: gnome-terminal's server, st's colour build, an application id).
const ListedApplication kApplications[] = {
    // Pasting the clipboard with Ctrl+Shift+V.
    {PasteShortcut::ControlShiftV, u"gnome-terminal"},
    {PasteShortcut::ControlShiftV, u"gnome-terminal-server"},
    {PasteShortcut::ControlShiftV, u"org.gnome.console"},
    {PasteShortcut::ControlShiftV, u"kgx"},
    {PasteShortcut::ControlShiftV, u"org.gnome.ptyxis"},
    {PasteShortcut::ControlShiftV, u"ptyxis"},
    {PasteShortcut::ControlShiftV, u"konsole"},
    {PasteShortcut::ControlShiftV, u"yakuake"},
    {PasteShortcut::ControlShiftV, u"xfce4-terminal"},
    {PasteShortcut::ControlShiftV, u"mate-terminal"},
    {PasteShortcut::ControlShiftV, u"lxterminal"},
    {PasteShortcut::ControlShiftV, u"qterminal"},
    {PasteShortcut::ControlShiftV, u"sakura"},
    {PasteShortcut::ControlShiftV, u"terminator"},
    {PasteShortcut::ControlShiftV, u"tilix"},
    {PasteShortcut::ControlShiftV, u"com.gexperts.tilix"},
    {PasteShortcut::ControlShiftV, u"terminology"},
    {PasteShortcut::ControlShiftV, u"guake"},
    {PasteShortcut::ControlShiftV, u"tilda"},
    {PasteShortcut::ControlShiftV, u"roxterm"},
    {PasteShortcut::ControlShiftV, u"alacritty"},
    {PasteShortcut::ControlShiftV, u"kitty"},
    {PasteShortcut::ControlShiftV, u"foot"},
    {PasteShortcut::ControlShiftV, u"footclient"},
    {PasteShortcut::ControlShiftV, u"wezterm"},
    {PasteShortcut::ControlShiftV, u"org.wezfurlong.wezterm"},
    {PasteShortcut::ControlShiftV, u"com.mitchellh.ghostty"},
    {PasteShortcut::ControlShiftV, u"ghostty"},
    {PasteShortcut::ControlShiftV, u"com.raggesilver.blackbox"},
    {PasteShortcut::ControlShiftV, u"cool-retro-term"},
    {PasteShortcut::ControlShiftV, u"deepin-terminal"},
    {PasteShortcut::ControlShiftV, u"st"},
    {PasteShortcut::ControlShiftV, u"st-256color"},
    // The xterm and rxvt families bind no key to the clipboard: Shift+Insert pastes the primary selection.
    {PasteShortcut::ShiftInsert, u"xterm"},
    {PasteShortcut::ShiftInsert, u"uxterm"},
    {PasteShortcut::ShiftInsert, u"koi8rxterm"},
    {PasteShortcut::ShiftInsert, u"lxterm"},
    {PasteShortcut::ShiftInsert, u"rxvt"},
    {PasteShortcut::ShiftInsert, u"urxvt"},
    {PasteShortcut::ShiftInsert, u"rxvt-unicode"},
    {PasteShortcut::ShiftInsert, u"aterm"},
    // Emacs: Ctrl+V scrolls the window. Shift+Insert yanks, from the clipboard in a default set-up and from
    // the primary selection where the user has switched the clipboard off: the text goes to both. Its GTK,
    // Lucid, Motif and no-toolkit builds all announce "emacs"; XEmacs its own name.
    {PasteShortcut::ShiftInsert, u"emacs"},
    {PasteShortcut::ShiftInsert, u"xemacs"},
    // gvim: Ctrl+V inserts the next key literally (Insert mode) or starts a block selection that takes the
    // primary selection (Normal mode); Shift+Insert puts the selection's text in both modes.
    {PasteShortcut::ShiftInsert, u"gvim"},
};

std::optional<PasteShortcut> lookUp(const QString &name)
{
    const QString lower = name.toLower();
    for (const auto &[shortcut, windowClass] : kApplications) {
        if (lower == QStringView(windowClass))
            return shortcut;
    }
    return std::nullopt;
}

} // namespace

std::optional<PasteShortcut> listedPasteShortcut(const QString &instanceName, const QString &className)
{
    if (const auto shortcut = lookUp(instanceName))
        return shortcut;
    return lookUp(className);
}

PasteShortcut pasteShortcutForWindow(const QString &instanceName, const QString &className,
                                     const QStringList &desktopEntryCategories)
{
    if (const auto shortcut = listedPasteShortcut(instanceName, className))
        return *shortcut;
    if (desktopEntryCategories.contains(u"TerminalEmulator"_s))
        return PasteShortcut::ControlShiftV;
    return PasteShortcut::ControlV;
}
