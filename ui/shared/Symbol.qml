import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A symbol by its name ("chevron.right"), drawn with the symbol font.
Label {
    property string name
    property int foreground: Theme.Primary
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)

    text: Theme.symbol(name)
    textFormat: Text.PlainText
    font.family: Theme.symbolFamily
    font.pixelSize: 15
    color: Theme.foreground(foreground, isDarkPhase)
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
