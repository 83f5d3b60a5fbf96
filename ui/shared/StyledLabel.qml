import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A text in one of the look's text styles and foreground levels. For "**bold**" and line breaks, give it
// `text: Theme.markup(...)` and `textFormat: Text.StyledText`. For another weight set `font.weight`
// (not `font.bold`, which the style's weight would override).
Label {
    property int textStyle: Theme.Body
    property int foreground: Theme.Primary
    property bool monospaced: false
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)

    textFormat: Text.PlainText
    font.family: monospaced ? Theme.monoFamily : Theme.sansFamily
    font.pixelSize: Theme.pixelSize(textStyle)
    font.weight: Theme.weight(textStyle)
    color: Theme.foreground(foreground, isDarkPhase)
}
