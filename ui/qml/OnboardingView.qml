import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Welcome steps for a new user: prepare the speech model, then finish.
Pane {
    id: view
    required property QtObject appState
    required property QtObject onboarding

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16

        Label {
            text: "Welcome to Quorvel"
            font.pixelSize: 28
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: view.onboarding.modelStepDone ? "The speech model is ready." : "Quorvel transcribes on this computer with a speech model."
            Layout.alignment: Qt.AlignHCenter
        }
        BusyIndicator {
            running: view.onboarding.preparingModel
            visible: running
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            objectName: "prepareModelButton"
            text: "Prepare speech model"
            enabled: !view.onboarding.preparingModel && !view.onboarding.modelStepDone
            onClicked: view.onboarding.reachModelStep()
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            objectName: "finishButton"
            text: "Start using Quorvel"
            enabled: view.onboarding.modelStepDone
            onClicked: view.onboarding.finish()
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
