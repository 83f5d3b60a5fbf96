#include "ui/shared/Theme.h"

#include <QFont>
#include <QHash>
#include <QRegularExpression>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array<int, Theme::Caption2 + 1> kPixelSizes = {
    26, // LargeTitle
    22, // Title
    17, // Title2
    15, // Title3
    13, // Headline
    13, // Body
    12, // Callout
    11, // Subheadline
    10, // Footnote
    10, // Caption
    10, // Caption2
};

// Symbol names as the windows use them, and the glyph of the Material Icons font that shows each.
const QHash<QString, char16_t> &symbolTable()
{
    static const QHash<QString, char16_t> table = {
        {u"app"_s, 0xe5c3},                    // apps
        {u"arrow.clockwise"_s, 0xe5d5},        // refresh
        {u"arrow.down.circle"_s, 0xf181},      // arrow_circle_down
        {u"arrow.down.circle.fill"_s, 0xf000}, // download_for_offline
        {u"bookmark"_s, 0xe867},               // bookmark_border
        {u"chart.bar"_s, 0xe26b},              // bar_chart
        {u"checkmark"_s, 0xe5ca},              // check
        {u"checkmark.circle.fill"_s, 0xe86c},  // check_circle
        {u"chevron.down"_s, 0xe5cf},           // expand_more
        {u"chevron.right"_s, 0xe5cc},          // chevron_right
        {u"chevron.up"_s, 0xe5ce},             // expand_less
        {u"cloud"_s, 0xe2c2},                  // cloud_queue
        {u"desktopcomputer"_s, 0xe30c},        // desktop_windows
        {u"doc.on.doc"_s, 0xe14d},             // content_copy
        {u"ellipsis"_s, 0xe5d3},               // more_horiz
        {u"exclamationmark.triangle"_s, 0xe002}, // warning
        {u"folder"_s, 0xe2c7},                 // folder
        {u"gearshape"_s, 0xe8b8},              // settings
        {u"globe"_s, 0xe894},                  // language
        {u"hand.raised.fill"_s, 0xe925},       // pan_tool
        {u"hand.tap"_s, 0xe913},               // touch_app
        {u"hand.thumbsdown"_s, 0xe9f2},        // thumb_down_off_alt
        {u"hand.thumbsdown.fill"_s, 0xe8db},   // thumb_down
        {u"hand.thumbsup"_s, 0xe9f3},          // thumb_up_off_alt
        {u"hand.thumbsup.fill"_s, 0xe8dc},     // thumb_up
        {u"info.circle"_s, 0xe88e},            // info
        {u"keyboard"_s, 0xe312},               // keyboard
        {u"lock"_s, 0xe897},                   // lock
        {u"magnifyingglass"_s, 0xe8b6},        // search
        {u"mic.fill"_s, 0xe029},               // mic
        {u"mic.slash"_s, 0xe02b},              // mic_off
        {u"minus"_s, 0xe15b},                  // remove
        {u"note.text"_s, 0xe26c},              // notes
        {u"note.text.badge.plus"_s, 0xe89c},   // note_add
        {u"person.crop.circle"_s, 0xe7ff},     // person_outline
        {u"person.crop.circle.fill"_s, 0xe853}, // account_circle
        {u"photo"_s, 0xe410},                  // photo
        {u"play.fill"_s, 0xe037},              // play_arrow
        {u"plus"_s, 0xe145},                   // add
        {u"record.circle"_s, 0xe837},          // radio_button_checked
        {u"sparkles"_s, 0xe65f},               // auto_awesome
        {u"speaker.wave.2"_s, 0xe050},         // volume_up
        {u"square.and.arrow.down"_s, 0xe2c4},  // file_download
        {u"stop.circle.fill"_s, 0xef71},       // stop_circle
        {u"stop.fill"_s, 0xe047},              // stop
        {u"text.bubble"_s, 0xe0cb},            // chat_bubble_outline
        {u"trash"_s, 0xe872},                  // delete
        {u"waveform"_s, 0xe1b8},               // graphic_eq
        {u"xmark"_s, 0xe5cd},                  // close
    };
    return table;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor Theme::brandGold()
{
    return QColor(186, 136, 16);
}

QColor Theme::titleOutline()
{
    return QColor(40, 120, 160);
}

QString Theme::sansFamily()
{
    return u"Inter"_s;
}

QString Theme::monoFamily()
{
    return u"DejaVu Sans Mono"_s;
}

QString Theme::symbolFamily()
{
    return u"Material Icons"_s;
}

int Theme::pixelSize(TextStyle style)
{
    return style >= 0 && style < int(kPixelSizes.size()) ? kPixelSizes[std::size_t(style)] : kPixelSizes[Body];
}

int Theme::weight(TextStyle style)
{
    return style == Headline ? QFont::Bold : QFont::Normal;
}

QColor Theme::foreground(Foreground level, bool isDarkPhase)
{
    // Stronger than the platform's own secondary and tertiary labels: these sit on translucent cards over
    // a coloured background, not on a plain window.
    const QColor ink = isDarkPhase ? QColor(Qt::white) : QColor(Qt::black);
    switch (level) {
    case Primary:
        return withAlpha(ink, isDarkPhase ? 0.92 : 0.86);
    case Secondary:
        return withAlpha(ink, isDarkPhase ? 0.64 : 0.58);
    case Tertiary:
        return withAlpha(ink, isDarkPhase ? 0.46 : 0.42);
    }
    return withAlpha(ink, 0.86);
}

QColor Theme::signal(Signal which, bool isDarkPhase)
{
    switch (which) {
    case Red:
        return isDarkPhase ? QColor::fromRgbF(1.0f, 0.42f, 0.38f) : QColor::fromRgbF(0.84f, 0.17f, 0.14f);
    case Green:
        return isDarkPhase ? QColor::fromRgbF(0.3f, 0.82f, 0.45f) : QColor::fromRgbF(0.16f, 0.62f, 0.28f);
    case Orange:
        return isDarkPhase ? QColor::fromRgbF(1.0f, 0.64f, 0.22f) : QColor::fromRgbF(0.84f, 0.45f, 0.0f);
    }
    return {};
}

QColor Theme::frostedFill(bool isDarkPhase)
{
    return withAlpha(Qt::white, isDarkPhase ? 0.08 : 0.55);
}

QColor Theme::frostedBorder(bool isDarkPhase)
{
    return withAlpha(Qt::white, isDarkPhase ? 0.12 : 0.30);
}

QColor Theme::ultraThinMaterial(bool isDarkPhase)
{
    return isDarkPhase ? withAlpha(Qt::white, 0.07) : withAlpha(Qt::white, 0.42);
}

QColor Theme::windowColor(bool isDarkPhase)
{
    return isDarkPhase ? QColor::fromRgbF(0.14f, 0.15f, 0.18f) : QColor::fromRgbF(0.95f, 0.95f, 0.96f);
}

QPalette Theme::widgetPalette()
{
    const QColor window = windowColor(false);
    // Widgets draw their text opaque: the ink as it shows on the window.
    const auto onWindow = [&window](Foreground level) {
        const QColor ink = foreground(level, false);
        const double a = ink.alphaF();
        return QColor::fromRgbF(float(ink.redF() * a + window.redF() * (1 - a)),
                                float(ink.greenF() * a + window.greenF() * (1 - a)),
                                float(ink.blueF() * a + window.blueF() * (1 - a)));
    };
    QPalette palette(window);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Button, Qt::white);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, onWindow(Primary));
    palette.setColor(QPalette::Highlight, brandGold());
    palette.setColor(QPalette::HighlightedText, QColor(0x1c, 0x1c, 0x1e));
    palette.setColor(QPalette::Mid, QColor(0xc7, 0xc7, 0xcc));
    palette.setColor(QPalette::PlaceholderText, onWindow(Tertiary));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, onWindow(Tertiary));
    return palette;
}

QFont Theme::widgetFont()
{
    QFont font(sansFamily());
    font.setPixelSize(pixelSize(Body));
    return font;
}

bool Theme::isDarkColor(const QColor &windowColor)
{
    return windowColor.isValid() && windowColor.lightnessF() < 0.5;
}

QString Theme::symbol(const QString &name)
{
    const auto found = symbolTable().constFind(name);
    return found == symbolTable().constEnd() ? QString() : QString(QChar(*found));
}

QStringList Theme::symbolNames()
{
    QStringList names = symbolTable().keys();
    names.sort();
    return names;
}

QString Theme::markup(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    bool bold = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'*' && i + 1 < text.size() && text[i + 1] == u'*') {
            // An opening pair needs its closing pair; a lone "**" stays as written.
            if (bold || text.indexOf(u"**"_s, i + 2) > i + 2) {
                out += bold ? u"</b>"_s : u"<b>"_s;
                bold = !bold;
                ++i;
                continue;
            }
        }
        switch (c.unicode()) {
        case u'<': out += u"&lt;"_s; break;
        case u'>': out += u"&gt;"_s; break;
        case u'&': out += u"&amp;"_s; break;
        case u'"': out += u"&quot;"_s; break;
        case u'\n': out += u"<br>"_s; break;
        default: out += c;
        }
    }
    return out;
}

namespace {
bool isPathOrUrl(QStringView word)
{
    if (word.contains(u"://") || word.startsWith(u'/') || word.startsWith(u"~/") || word.startsWith(u"./")
        || word.startsWith(u"../"))
        return true;
    if (word.count(u'/') >= 2)
        return true;
    // A file name: "ggml-large-v3-turbo-q8_0.bin". Plain words with a full stop ("e.g.", "example.com")
    // are left alone.
    static const QRegularExpression fileName(u"^[A-Za-z0-9][A-Za-z0-9._-]*[-_][A-Za-z0-9._-]*\\.[A-Za-z0-9]{1,5}$"_s);
    return fileName.match(word).hasMatch();
}
} // namespace

QString Theme::breakPaths(const QString &text)
{
    static const QRegularExpression words(u"\\S+"_s);
    constexpr QChar kBreak(0x200B);
    QString out;
    out.reserve(text.size() + 16);
    qsizetype copied = 0;
    for (const QRegularExpressionMatch &match : words.globalMatch(text)) {
        // Quotes and brackets around the word and a sentence's punctuation after it are not part of it.
        qsizetype start = match.capturedStart();
        qsizetype end = match.capturedEnd();
        while (start < end && QStringView(u"\"'(<[").contains(text[start]))
            ++start;
        while (end > start && QStringView(u"\"').,;:!?>]").contains(text[end - 1]))
            --end;
        const QStringView word = QStringView(text).mid(start, end - start);
        if (word.isEmpty() || !isPathOrUrl(word))
            continue;
        out += QStringView(text).mid(copied, start - copied);
        for (qsizetype i = 0; i < word.size(); ++i) {
            out += word[i];
            const bool last = i + 1 == word.size();
            // Between folders, and inside a name only after a hyphen: "q8_0.bin" and "example.com" stay whole.
            const bool separator = word[i] == u'/' || word[i] == u'-';
            // Never between the two slashes of "https://".
            if (separator && !last && !(word[i] == u'/' && word[i + 1] == u'/'))
                out += kBreak;
        }
        copied = end;
    }
    out += QStringView(text).mid(copied);
    return out;
}
