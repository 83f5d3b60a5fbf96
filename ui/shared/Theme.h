#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The look's values and rules, in one place for every window: the accent colour, the label colours of
// the day and the night look, the translucent fills of the frosted materials (drawn over a blur of what lies
// behind where the renderer can afford one, RenderCost.h, and alone where it cannot: Qt Quick's software
// backend, or an area past a software rasterizer's budget), the text styles in pixels and the symbol glyphs.
//
// QML reads it as the singleton `Theme`; C++ calls the static functions.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor brandGold READ brandGold CONSTANT)
    Q_PROPERTY(QString sansFamily READ sansFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString symbolFamily READ symbolFamily CONSTANT)

public:
    // The desktop text styles the windows were drawn with.
    enum TextStyle {
        LargeTitle,
        Title,
        Title2,
        Title3,
        Headline,
        Body,
        Callout,
        Subheadline,
        Footnote,
        Caption,
        Caption2,
    };
    Q_ENUM(TextStyle)

    // How strongly a label stands out from its background.
    enum Foreground {
        Primary,
        Secondary,
        Tertiary,
    };
    Q_ENUM(Foreground)

    // Colours with a meaning of their own; each has a day and a night shade.
    enum Signal {
        Red,
        Green,
        Orange,
    };
    Q_ENUM(Signal)

    using QObject::QObject;

    [[nodiscard]] static QColor brandGold();
    [[nodiscard]] static QString sansFamily();
    [[nodiscard]] static QString monoFamily();
    [[nodiscard]] static QString symbolFamily();

    Q_INVOKABLE [[nodiscard]] static int pixelSize(TextStyle style);
    // A QFont::Weight value: bold for the headline, regular otherwise.
    Q_INVOKABLE [[nodiscard]] static int weight(TextStyle style);

    Q_INVOKABLE [[nodiscard]] static QColor foreground(Foreground level, bool isDarkPhase);
    Q_INVOKABLE [[nodiscard]] static QColor signal(Signal which, bool isDarkPhase);
    // The frosted card: white fill and inner border, their opacities by the day phase.
    Q_INVOKABLE [[nodiscard]] static QColor frostedFill(bool isDarkPhase);
    Q_INVOKABLE [[nodiscard]] static QColor frostedBorder(bool isDarkPhase);
    // The ultra-thin material behind transcript cards and meeting rows.
    Q_INVOKABLE [[nodiscard]] static QColor ultraThinMaterial(bool isDarkPhase);
    // The window colour of each look; the palettes and the phase test below agree with it.
    Q_INVOKABLE [[nodiscard]] static QColor windowColor(bool isDarkPhase);
    // The day palette for Qt Widgets (the tray icon's menu), so that a widget matches the QML windows.
    [[nodiscard]] static QPalette widgetPalette();
    // The text font of the windows, for widgets.
    [[nodiscard]] static QFont widgetFont();
    // The day phase as the palette that reached an item tells it: the main window switches the palette
    // with the phase, every other window keeps the day palette.
    Q_INVOKABLE [[nodiscard]] static bool isDarkColor(const QColor &windowColor);

    // The glyph of the symbol font for a symbol name ("chevron.right"); empty for a name it does not know.
    Q_INVOKABLE [[nodiscard]] static QString symbol(const QString &name);
    // Every symbol name the table knows, for tests and for a look at them all.
    [[nodiscard]] static QStringList symbolNames();

    // A text of the windows as rich text: "**bold**" in bold, line breaks kept, everything else escaped.
    Q_INVOKABLE [[nodiscard]] static QString markup(const QString &text);
    // The text with break opportunities (zero-width spaces) after "/", "-", "_" and "." inside the paths,
    // URLs and file names it holds, and nowhere else: a label that wraps at word boundaries then breaks a
    // long path at its separators instead of mid-word, and leaves the words around it whole.
    Q_INVOKABLE [[nodiscard]] static QString breakPaths(const QString &text);
};
