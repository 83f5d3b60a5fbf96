import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One dictation of the log: when, its text on one line, and on hover a "..." menu to copy it or download
// its recording. A click anywhere copies the text and shows "Copied!" for 1.5 seconds.
Control {
    id: row
    required property int index
    required property string text
    required property string dayLabel
    required property string timeLabel
    required property bool hasAudio
    property bool showCopied: false
    signal copyRequested()
    signal downloadRequested()

    function copy() {
        copyRequested()
        showCopied = true
        hideCopied.restart()
    }

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, row.hovered ? 0.18 : 0.01)
    }

    Timer {
        id: hideCopied
        interval: 1500
        onTriggered: row.showCopied = false
    }

    TapHandler { onTapped: row.copy() }

    contentItem: RowLayout {
        spacing: 12
        ColumnLayout {
            spacing: 2
            Layout.preferredWidth: 80
            Layout.maximumWidth: 80
            StyledLabel {
                visible: row.dayLabel !== ""
                text: row.dayLabel
                foreground: Theme.Tertiary
            }
            StyledLabel {
                text: row.timeLabel
                monospaced: true
                foreground: Theme.Secondary
            }
        }
        StyledLabel {
            objectName: "logText"
            text: row.text
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        Row {
            spacing: 8
            opacity: row.hovered || row.showCopied ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
            StyledLabel {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.showCopied
                text: "Copied!"
                foreground: Theme.Secondary
            }
            AbstractButton {
                id: more
                width: 28
                height: 28
                onClicked: menu.open()
                contentItem: Symbol { name: "ellipsis"; font.pixelSize: 14 }
                Menu {
                    id: menu
                    y: more.height
                    MenuItem {
                        text: "Copy"
                        onTriggered: row.copy()
                    }
                    MenuItem {
                        text: "Download audio"
                        enabled: row.hasAudio
                        onTriggered: row.downloadRequested()
                    }
                }
            }
        }
    }
}
