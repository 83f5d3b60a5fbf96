import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The tray item's window: status at a glance.
Window {
    id: window
    objectName: "menuBar"
    title: "Quorvel"
    width: 320
    height: 240
    flags: Qt.Tool | Qt.FramelessWindowHint

    required property QtObject appState
    required property QtObject shell

    Pane {
        anchors.fill: parent
        ColumnLayout {
            anchors.fill: parent
            Label {
                text: "Quorvel — " + window.appState.statusName
                font.bold: true
            }
            Item { Layout.fillHeight: true }
            Button {
                text: "Open Quorvel"
                onClicked: window.shell.showMainWindow()
            }
        }
    }
}
