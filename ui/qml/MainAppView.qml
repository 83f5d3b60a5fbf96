import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main view once onboarding is done. Its first appearance starts the one-time set-up.
Pane {
    id: view
    required property QtObject appState
    required property QtObject shell

    Component.onCompleted: shell.setUpOnce()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Quorvel"
                font.pixelSize: 28
                font.bold: true
                Layout.fillWidth: true
            }
            Label {
                objectName: "statusLabel"
                text: view.appState.statusName
            }
            Button {
                text: "Menu"
                onClicked: view.shell.openMenuBarWindow()
            }
        }
        Label {
            text: "Hold the dictation key, speak, and let go."
            opacity: 0.7
        }
        Item { Layout.fillHeight: true }
    }
}
