import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Quorvel.Look

// The primary button: its title in white on a gold rounded rectangle with a soft gold shadow below. A
// secondary one (the way on beside a primary retry) is outlined in gold with dark text and no shadow; a
// compact one sits in a card's or a menu's text at the size of that text.
AbstractButton {
    id: primary
    property bool secondary: false
    property bool compact: false
    font.family: Theme.sansFamily
    font.pixelSize: compact ? 13 : 16
    font.weight: Font.DemiBold
    leftPadding: compact ? 14 : 32
    rightPadding: compact ? 14 : 32
    topPadding: compact ? 5 : 12
    bottomPadding: compact ? 5 : 12
    Layout.alignment: Qt.AlignHCenter
    contentItem: Text {
        text: primary.text
        textFormat: Text.PlainText
        font: primary.font
        color: primary.secondary ? Theme.foreground(Theme.Primary, false) : "white"
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        radius: primary.compact ? 7 : 10
        color: primary.secondary ? Qt.rgba(1, 1, 1, primary.down ? 0.35 : 0.6)
                                 : primary.down ? Qt.darker(Theme.brandGold, 1.1) : Theme.brandGold
        border.width: primary.secondary ? 1 : 0
        border.color: Theme.brandGold
        // Drawn once into a layer and kept until the button changes.
        // Qt Quick's software backend has no shader effects: there the shape shows without its shadow.
        layer.enabled: !primary.secondary && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: DropShadow {
            verticalOffset: 4
            radius: 8
            samples: 17
            color: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.25)
        }
    }
}
