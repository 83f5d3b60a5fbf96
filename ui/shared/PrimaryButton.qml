import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Quorvel.Look

// The primary button: its title in white on a gold rounded rectangle with a soft gold shadow below.
AbstractButton {
    id: primary
    font.family: Theme.sansFamily
    font.pixelSize: 16
    font.weight: Font.DemiBold
    leftPadding: 32
    rightPadding: 32
    topPadding: 12
    bottomPadding: 12
    Layout.alignment: Qt.AlignHCenter
    contentItem: Text {
        text: primary.text
        textFormat: Text.PlainText
        font: primary.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
    }
    background: Rectangle {
        radius: 10
        color: primary.down ? Qt.darker(Theme.brandGold, 1.1) : Theme.brandGold
        // Drawn once into a layer and kept until the button changes.
        // Qt Quick's software backend has no shader effects: there the shape shows without its shadow.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: DropShadow {
            verticalOffset: 4
            radius: 8
            samples: 17
            color: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.25)
        }
    }
}
