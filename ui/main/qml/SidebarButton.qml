import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One tab of the sidebar.
AbstractButton {
    id: button
    property string iconName
    property bool isSelected: false
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)
    readonly property color ink: Theme.foreground(isSelected ? Theme.Primary : Theme.Secondary, isDarkPhase)

    implicitHeight: row.implicitHeight + 18
    leftPadding: 12
    rightPadding: 12

    background: Rectangle {
        radius: 8
        color: button.isSelected ? Qt.rgba(1, 1, 1, button.isDarkPhase ? 0.15 : 0.60) : "transparent"
    }
    contentItem: RowLayout {
        id: row
        spacing: 10
        Symbol {
            name: button.iconName
            font.pixelSize: 15
            color: button.ink
            Layout.preferredWidth: 22
        }
        Label {
            text: button.text
            font.family: Theme.sansFamily
            font.pixelSize: 15
            font.weight: Font.Medium
            color: button.ink
            Layout.fillWidth: true
        }
    }
}
