import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Look
import Quorvel.Workbench

// The Workbench window: "Loading..." until the set-up has created the Workbench state.
ApplicationWindow {
    id: window
    objectName: "workbench"
    title: "STT Workbench"
    width: 900
    height: 650
    minimumWidth: 700
    minimumHeight: 480
    palette: Palettes.of(false)

    required property QtObject appState
    required property QtObject shell

    Loader {
        anchors.fill: parent
        sourceComponent: window.shell.workbenchReady ? workbenchView : loadingView
    }

    Component {
        id: loadingView
        Item {
            Item {
                width: 400
                height: 200
                anchors.centerIn: parent
                ColumnLayout {
                    anchors.centerIn: parent
                    BusyIndicator { Layout.alignment: Qt.AlignHCenter }
                    Label {
                        text: "Loading..."
                        Layout.alignment: Qt.AlignHCenter
                    }
                }
            }
        }
    }

    Component {
        id: workbenchView
        WorkbenchView {
            workbench: window.shell.workbenchView
        }
    }
}
