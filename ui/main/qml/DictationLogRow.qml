import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One dictation of the log: when, its text on one line, and on hover a "..." menu to copy it or download
// its recording. A click anywhere copies the text; the list model shows "Copied!" for 1.5 seconds.
Control {
    id: row
    required property int index
    required property string text
    required property string dayLabel
    required property string timeLabel
    required property bool hasAudio
    required property bool showCopied
    signal copyRequested()
    signal downloadRequested()

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, 0.01)
    }

    TapHandler { onTapped: row.copyRequested() }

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
            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            // Fades in and out; it takes its room only while it shows at all.
            StyledLabel {
                objectName: "copiedNote"
                anchors.verticalCenter: parent.verticalCenter
                opacity: row.showCopied ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 350; easing.type: Easing.InOutQuad } }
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
                        contentItem: MenuEntry { text: parent.text; symbol: "doc.on.doc"; enabled: parent.enabled }
                        onTriggered: row.copyRequested()
                    }
                    MenuItem {
                        text: "Download audio"
                        enabled: row.hasAudio
                        contentItem: MenuEntry { text: parent.text; symbol: "arrow.down.circle"; enabled: parent.enabled }
                        onTriggered: row.downloadRequested()
                    }
                }
            }
        }
    }

    // A menu entry with its symbol before the text.
    component MenuEntry: Row {
        property string text
        property string symbol
        spacing: 8
        opacity: enabled ? 1 : 0.4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: parent.symbol
            font.pixelSize: 16
        }
        StyledLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: parent.text
        }
    }
}
