#include "core/AppContext.h"

#include <QStringView>

#include <array>

namespace {

// macOS bundle identifiers are compared exactly; the Linux names whatever their case.
enum class Match { Exact, IgnoringCase };

struct CategoryMember {
    AppContext::Category category;
    const char16_t *identifier;
    Match match = Match::IgnoringCase;
};

// Application identifiers by category, in the order the categories are tested. Each application is listed
// under its macOS bundle identifier and under its Linux names: the desktop-entry id its windows announce
// (or its packages install) and its X window class. A Linux name matches whatever its case, as a window
// class is spelt differently from one release to the next (AbiWord's is "Abiword" in Debian 12); no
// identifier stands under two categories, whatever its case.
const CategoryMember kCategoryTable[] = {
    {AppContext::Category::email, u"com.apple.mail", Match::Exact},
    {AppContext::Category::email, u"com.microsoft.Outlook", Match::Exact},
    {AppContext::Category::email, u"com.readdle.smartemail.macos", Match::Exact},
    {AppContext::Category::email, u"com.superhuman.Superhuman", Match::Exact},
    {AppContext::Category::email, u"com.airmail.Airmail-for-Mac", Match::Exact},
    // email on Linux
    {AppContext::Category::email, u"org.gnome.Evolution"},
    {AppContext::Category::email, u"evolution"},
    {AppContext::Category::email, u"Evolution"},
    {AppContext::Category::email, u"thunderbird"},
    {AppContext::Category::email, u"Thunderbird"},
    {AppContext::Category::email, u"thunderbird-esr"},
    {AppContext::Category::email, u"org.mozilla.Thunderbird"},
    {AppContext::Category::email, u"net.thunderbird.Thunderbird"},
    {AppContext::Category::email, u"org.gnome.Geary"},
    {AppContext::Category::email, u"Geary"},
    {AppContext::Category::email, u"org.kde.kmail2"},
    {AppContext::Category::email, u"kmail"},
    {AppContext::Category::email, u"Mailspring"},
    {AppContext::Category::email, u"mailspring"},
    {AppContext::Category::chat, u"com.tinyspeck.slackmacgap", Match::Exact},
    {AppContext::Category::chat, u"com.apple.MobileSMS", Match::Exact},
    {AppContext::Category::chat, u"com.hnc.Discord", Match::Exact},
    {AppContext::Category::chat, u"ru.keepcoder.Telegram", Match::Exact},
    {AppContext::Category::chat, u"net.whatsapp.WhatsApp", Match::Exact},
    {AppContext::Category::chat, u"com.facebook.archon", Match::Exact},
    {AppContext::Category::chat, u"us.zoom.xos", Match::Exact},
    {AppContext::Category::chat, u"com.microsoft.teams2", Match::Exact},
    {AppContext::Category::chat, u"com.linear", Match::Exact},
    // chat on Linux
    {AppContext::Category::chat, u"slack"},
    {AppContext::Category::chat, u"Slack"},
    {AppContext::Category::chat, u"com.slack.Slack"},
    {AppContext::Category::chat, u"discord"},
    {AppContext::Category::chat, u"com.discordapp.Discord"},
    {AppContext::Category::chat, u"org.telegram.desktop"},
    {AppContext::Category::chat, u"telegramdesktop"},
    {AppContext::Category::chat, u"TelegramDesktop"},
    {AppContext::Category::chat, u"Zoom"},
    {AppContext::Category::chat, u"zoom"},
    {AppContext::Category::chat, u"us.zoom.Zoom"},
    {AppContext::Category::chat, u"teams-for-linux"},
    {AppContext::Category::chat, u"com.github.IsmaelMartinez.teams_for_linux"},
    {AppContext::Category::chat, u"linear"},
    {AppContext::Category::chat, u"Linear"},
    {AppContext::Category::codeEditor, u"com.apple.dt.Xcode", Match::Exact},
    {AppContext::Category::codeEditor, u"com.microsoft.VSCode", Match::Exact},
    {AppContext::Category::codeEditor, u"com.todesktop.230313mzl4w4u92", Match::Exact},
    {AppContext::Category::codeEditor, u"dev.zed.Zed", Match::Exact},
    {AppContext::Category::codeEditor, u"com.sublimetext.4", Match::Exact},
    {AppContext::Category::codeEditor, u"com.jetbrains.intellij", Match::Exact},
    {AppContext::Category::codeEditor, u"com.googlecode.iterm2", Match::Exact},
    {AppContext::Category::codeEditor, u"com.apple.Terminal", Match::Exact},
    // codeEditor on Linux
    {AppContext::Category::codeEditor, u"code"},
    {AppContext::Category::codeEditor, u"Code"},
    {AppContext::Category::codeEditor, u"code-oss"},
    {AppContext::Category::codeEditor, u"Code - OSS"},
    {AppContext::Category::codeEditor, u"com.visualstudio.code"},
    {AppContext::Category::codeEditor, u"codium"},
    {AppContext::Category::codeEditor, u"VSCodium"},
    {AppContext::Category::codeEditor, u"com.vscodium.codium"},
    {AppContext::Category::codeEditor, u"cursor"},
    {AppContext::Category::codeEditor, u"Cursor"},
    {AppContext::Category::codeEditor, u"zed"},
    {AppContext::Category::codeEditor, u"Zed"},
    {AppContext::Category::codeEditor, u"sublime_text"},
    {AppContext::Category::codeEditor, u"Sublime_text"},
    {AppContext::Category::codeEditor, u"com.sublimetext.three"},
    {AppContext::Category::codeEditor, u"jetbrains-idea"},
    {AppContext::Category::codeEditor, u"jetbrains-idea-ce"},
    {AppContext::Category::codeEditor, u"com.jetbrains.IntelliJ-IDEA-Community"},
    {AppContext::Category::codeEditor, u"com.jetbrains.IntelliJ-IDEA-Ultimate"},
    {AppContext::Category::codeEditor, u"org.gnome.TextEditor"},
    {AppContext::Category::codeEditor, u"gnome-text-editor"},
    {AppContext::Category::codeEditor, u"org.gnome.gedit"},
    {AppContext::Category::codeEditor, u"Gedit"},
    {AppContext::Category::codeEditor, u"org.kde.kate"},
    {AppContext::Category::codeEditor, u"kate"},
    {AppContext::Category::codeEditor, u"org.gnome.Terminal"},
    {AppContext::Category::codeEditor, u"Gnome-terminal"},
    {AppContext::Category::codeEditor, u"org.kde.konsole"},
    {AppContext::Category::codeEditor, u"konsole"},
    {AppContext::Category::codeEditor, u"xterm"},
    {AppContext::Category::codeEditor, u"XTerm"},
    {AppContext::Category::codeEditor, u"UXTerm"},
    {AppContext::Category::codeEditor, u"Alacritty"},
    {AppContext::Category::codeEditor, u"kitty"},
    {AppContext::Category::codeEditor, u"org.wezfurlong.wezterm"},
    {AppContext::Category::codeEditor, u"foot"},
    {AppContext::Category::codeEditor, u"com.gexperts.Tilix"},
    {AppContext::Category::codeEditor, u"Tilix"},
    {AppContext::Category::codeEditor, u"xfce4-terminal"},
    {AppContext::Category::codeEditor, u"Xfce4-terminal"},
    {AppContext::Category::codeEditor, u"terminator"},
    {AppContext::Category::codeEditor, u"Terminator"},
    {AppContext::Category::codeEditor, u"org.xfce.mousepad"},
    {AppContext::Category::codeEditor, u"mousepad"},
    {AppContext::Category::codeEditor, u"Mousepad"},
    {AppContext::Category::codeEditor, u"org.kde.kwrite"},
    {AppContext::Category::codeEditor, u"kwrite"},
    {AppContext::Category::codeEditor, u"Kwrite"},
    {AppContext::Category::codeEditor, u"Kate"},
    {AppContext::Category::codeEditor, u"geany"},
    {AppContext::Category::codeEditor, u"Geany"},
    {AppContext::Category::codeEditor, u"org.geany.Geany"},
    {AppContext::Category::codeEditor, u"pluma"},
    {AppContext::Category::codeEditor, u"Pluma"},
    {AppContext::Category::codeEditor, u"xed"},
    {AppContext::Category::codeEditor, u"Xed"},
    {AppContext::Category::codeEditor, u"featherpad"},
    {AppContext::Category::codeEditor, u"FeatherPad"},
    {AppContext::Category::codeEditor, u"leafpad"},
    {AppContext::Category::codeEditor, u"Leafpad"},
    {AppContext::Category::codeEditor, u"gvim"},
    {AppContext::Category::codeEditor, u"Gvim"},
    {AppContext::Category::codeEditor, u"emacs"},
    {AppContext::Category::codeEditor, u"Emacs"},
    {AppContext::Category::codeEditor, u"sakura"},
    {AppContext::Category::codeEditor, u"Sakura"},
    {AppContext::Category::codeEditor, u"mate-terminal"},
    {AppContext::Category::codeEditor, u"Mate-terminal"},
    {AppContext::Category::codeEditor, u"terminology"},
    {AppContext::Category::codeEditor, u"Terminology"},
    {AppContext::Category::codeEditor, u"lxterminal"},
    {AppContext::Category::codeEditor, u"Lxterminal"},
    {AppContext::Category::codeEditor, u"qterminal"},
    {AppContext::Category::codeEditor, u"QTerminal"},
    {AppContext::Category::codeEditor, u"org.gnome.Console"},
    {AppContext::Category::codeEditor, u"kgx"},
    {AppContext::Category::codeEditor, u"Kgx"},
    {AppContext::Category::codeEditor, u"org.gnome.Ptyxis"},
    {AppContext::Category::codeEditor, u"URxvt"},
    {AppContext::Category::codeEditor, u"Rxvt"},
    {AppContext::Category::codeEditor, u"st-256color"},
    {AppContext::Category::codeEditor, u"org.kde.yakuake"},
    {AppContext::Category::codeEditor, u"yakuake"},
    {AppContext::Category::codeEditor, u"guake"},
    {AppContext::Category::codeEditor, u"Guake"},
    {AppContext::Category::codeEditor, u"tilda"},
    {AppContext::Category::codeEditor, u"Tilda"},
    {AppContext::Category::codeEditor, u"com.mitchellh.ghostty"},
    {AppContext::Category::codeEditor, u"footclient"},
    {AppContext::Category::codeEditor, u"org.codeberg.dnkl.foot"},
    {AppContext::Category::notes, u"com.apple.Notes", Match::Exact},
    {AppContext::Category::notes, u"notion.id", Match::Exact},
    {AppContext::Category::notes, u"md.obsidian", Match::Exact},
    {AppContext::Category::notes, u"com.bear-writer.bear", Match::Exact},
    {AppContext::Category::notes, u"com.evernote.Evernote", Match::Exact},
    {AppContext::Category::notes, u"com.apple.iWork.Pages", Match::Exact},
    {AppContext::Category::notes, u"com.microsoft.Word", Match::Exact},
    // notes on Linux
    {AppContext::Category::notes, u"obsidian"},
    {AppContext::Category::notes, u"md.obsidian.Obsidian"},
    {AppContext::Category::notes, u"notion-app"},
    {AppContext::Category::notes, u"Notion"},
    {AppContext::Category::notes, u"libreoffice-writer"},
    {AppContext::Category::notes, u"org.libreoffice.LibreOffice.writer"},
    // AbiWord, a word processor like LibreOffice Writer: its desktop entry and window class
    {AppContext::Category::notes, u"abiword"},
    {AppContext::Category::notes, u"AbiWord"},
    {AppContext::Category::notes, u"org.gnome.Notes"},
    {AppContext::Category::notes, u"Bijiben"},
    {AppContext::Category::notes, u"joplin"},
    {AppContext::Category::notes, u"Joplin"},
    {AppContext::Category::browser, u"com.apple.Safari", Match::Exact},
    {AppContext::Category::browser, u"com.google.Chrome", Match::Exact},
    {AppContext::Category::browser, u"org.mozilla.firefox", Match::Exact},
    {AppContext::Category::browser, u"company.thebrowser.Browser", Match::Exact},
    {AppContext::Category::browser, u"com.brave.Browser", Match::Exact},
    {AppContext::Category::browser, u"com.microsoft.edgemac", Match::Exact},
    // browser on Linux
    {AppContext::Category::browser, u"firefox"},
    {AppContext::Category::browser, u"Firefox"},
    {AppContext::Category::browser, u"firefox-esr"},
    {AppContext::Category::browser, u"Firefox-esr"},
    {AppContext::Category::browser, u"chromium"},
    {AppContext::Category::browser, u"Chromium"},
    {AppContext::Category::browser, u"chromium-browser"},
    {AppContext::Category::browser, u"Chromium-browser"},
    {AppContext::Category::browser, u"org.chromium.Chromium"},
    {AppContext::Category::browser, u"google-chrome"},
    {AppContext::Category::browser, u"Google-chrome"},
    {AppContext::Category::browser, u"brave-browser"},
    {AppContext::Category::browser, u"Brave-browser"},
    {AppContext::Category::browser, u"microsoft-edge"},
    {AppContext::Category::browser, u"Microsoft-edge"},
    {AppContext::Category::browser, u"com.microsoft.Edge"},
    {AppContext::Category::browser, u"org.gnome.Epiphany"},
    {AppContext::Category::browser, u"epiphany"},
    {AppContext::Category::browser, u"Epiphany"},
};

struct InstructionTexts {
    AppContext::Category category;
    const char16_t *leading;
    const char16_t *trailing;
};

const std::array<InstructionTexts, 6> kInstructions{{
    {AppContext::Category::email, u"The user is composing in an EMAIL app (",
     u"). Format accordingly:\n"
     u"- Use proper greeting if the text starts like one (e.g., \"Hey [name],\" or \"Hi,\")\n"
     u"- Use paragraph breaks between distinct thoughts\n"
     u"- Professional but natural tone \u2014 not stiff, not sloppy\n"
     u"- Add a sign-off if the text ends like one (e.g., \"Thanks,\" \"Best,\")\n"
     u"- Do NOT add a greeting or sign-off if the user didn't dictate one"},
    {AppContext::Category::chat, u"The user is composing in a CHAT/MESSAGING app (",
     u"). Format accordingly:\n"
     u"- Keep it casual and conversational\n"
     u"- Short sentences, no formal structure\n"
     u"- No greeting or sign-off unless the user explicitly dictated one\n"
     u"- Lowercase is fine if it matches the tone\n"
     u"- Emoji references should be preserved (e.g., \"smiley face\" stays as-is)"},
    {AppContext::Category::codeEditor, u"The user is composing in a CODE EDITOR (",
     u"). Format accordingly:\n"
     u"- If it sounds like a code comment, format as a comment (but don't add // or # prefixes)\n"
     u"- If it sounds like documentation, format as clean prose\n"
     u"- Preserve technical terms exactly as spoken\n"
     u"- Use precise, concise language"},
    {AppContext::Category::notes, u"The user is composing in a NOTES app (",
     u"). Format accordingly:\n"
     u"- Use bullet points if the user is listing things\n"
     u"- Use paragraph breaks between distinct topics\n"
     u"- Clean and organized, but not overly formal"},
    {AppContext::Category::browser, u"The user is composing in a BROWSER (",
     u"). They could be in any web form \u2014 email, chat, document, search bar.\n"
     u"- Use the screenshot (if available) to determine the context\n"
     u"- If it looks like a web email client (Gmail, Outlook web), format like email\n"
     u"- If it looks like a chat (Slack web, Discord), format casually\n"
     u"- If unclear, use clean neutral formatting"},
    {AppContext::Category::general, u"The user is composing in ",
     u". Use clean, neutral formatting:\n"
     u"- Proper grammar and punctuation\n"
     u"- Natural paragraph breaks\n"
     u"- Match the apparent tone of what they're saying"},
}};

} // namespace

AppContext::Category AppContext::categoryForBundleId(const std::optional<QString> &bundleId)
{
    if (!bundleId)
        return Category::general;
    for (const auto &[category, identifier, match] : kCategoryTable) {
        const auto sensitivity = match == Match::Exact ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (QStringView(*bundleId).compare(QStringView(identifier), sensitivity) == 0)
            return category;
    }
    return Category::general;
}

QString AppContext::promptInstructions(Category category, const QString &appName)
{
    for (const auto &texts : kInstructions) {
        if (texts.category == category)
            return QStringView(texts.leading) + appName + QStringView(texts.trailing);
    }
    Q_UNREACHABLE();
}
