import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A key combination and what it does; it only informs.
Control {
    id: row
    property string key
    property string description
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)

    contentItem: Row {
        spacing: 12
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: row.key
            leftPadding: 8
            rightPadding: 8
            topPadding: 4
            bottomPadding: 4
            font.family: Theme.monoFamily
            font.pixelSize: Theme.pixelSize(Theme.Body)
            font.weight: Font.Medium
            // At night a lighter shade of the gold: the deep accent itself reads dimly on the dark tag.
            color: row.isDarkPhase ? Qt.lighter(Theme.brandGold, 1.3) : Qt.rgba(0.6, 0.45, 0.05, 1)
            background: Rectangle {
                radius: 4
                color: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, row.isDarkPhase ? 0.25 : 0.20)
            }
        }
        StyledLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: row.description
            foreground: Theme.Secondary
        }
    }
}
