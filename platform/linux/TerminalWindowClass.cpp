#include "platform/linux/TerminalWindowClass.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
// Lower-case WM_CLASS names the terminals announce, as instance or class (some, like gnome-terminal's
// server or st's colour build, announce a variant of their program name).
const QStringList kTerminalNames{
    u"gnome-terminal"_s, u"gnome-terminal-server"_s, u"konsole"_s, u"xterm"_s, u"uxterm"_s,
    u"rxvt"_s, u"urxvt"_s, u"rxvt-unicode"_s, u"alacritty"_s, u"kitty"_s, u"foot"_s, u"footclient"_s,
    u"wezterm"_s, u"org.wezfurlong.wezterm"_s, u"tilix"_s, u"com.gexperts.tilix"_s, u"terminator"_s,
    u"xfce4-terminal"_s, u"st"_s, u"st-256color"_s, u"qterminal"_s, u"lxterminal"_s,
};
} // namespace

bool isTerminalWindowClass(const QString &instanceName, const QString &className)
{
    return kTerminalNames.contains(instanceName.toLower()) || kTerminalNames.contains(className.toLower());
}
