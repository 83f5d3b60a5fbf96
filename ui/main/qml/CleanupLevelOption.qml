import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One cleanup level: its name, a selection dot and what it does.
AbstractButton {
    id: option
    property string name
    property string description
    property bool isSelected: false
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)
    readonly property color ink: Theme.foreground(Theme.Primary, isDarkPhase)

    padding: 12
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, option.isDarkPhase ? (option.isSelected ? 0.14 : 0.06)
                                                   : (option.isSelected ? 0.8 : 0.4))
        border.width: option.isSelected ? 2 : 1
        border.color: option.isSelected ? Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.5)
                                        : Qt.rgba(option.ink.r, option.ink.g, option.ink.b, 0.08)
    }
    contentItem: ColumnLayout {
        spacing: 6
        RowLayout {
            StyledLabel {
                text: option.name
                font.weight: Font.Medium
                Layout.fillWidth: true
            }
            Rectangle {
                width: 7
                height: 7
                radius: 3.5
                color: option.isSelected ? option.ink : "transparent"
                border.width: 1
                border.color: Theme.foreground(Theme.Secondary, option.isDarkPhase)
            }
        }
        StyledLabel {
            text: option.description
            foreground: Theme.Secondary
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.fillHeight: true
            verticalAlignment: Text.AlignTop
        }
    }
}
