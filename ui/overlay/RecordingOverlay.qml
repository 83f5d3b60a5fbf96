import QtQuick
import QtQuick.Controls

// The recording capsule: mode tag, time warning, and the pill with the waveform or the spinner, and the
// cancel and stop buttons of a hands-free recording. Everything shown comes from `overlay`
// (RecordingOverlayModel); this file only lays it out and animates it.
Item {
    id: root
    required property QtObject overlay
    // The capsule's spring, computed by the window (response 0.3 s, damping fraction 0.7).
    property var springEasing
    property int springMs: 450

    width: 200
    height: 120

    // The capsules that show, in window coordinates: where nothing composes the desktop, the window is
    // shaped to them so that no black rectangle shows around them.
    readonly property var shape: {
        // Each of these moves or resizes a capsule; reading them ties the shape to them.
        const moves = [column.x, column.y, column.scale, column.width, column.height,
                       modeTag.visible, modeTag.opacity, modeTag.y, modeTag.width, modeTag.height,
                       warning.visible, warning.y, warning.width, warning.height,
                       pill.y, pill.x, pill.width, pill.height]
        return [modeTag, warning, pill].filter(item => item.visible && item.opacity > 0).map(item => {
            const rect = item.mapToItem(root, 0, 0, item.width, item.height)
            return { x: rect.x, y: rect.y, width: rect.width, height: rect.height, moves: moves.length }
        })
    }

    Column {
        id: column
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        transformOrigin: Item.Center
        scale: root.overlay.appear ? 1.0 : 0.8
        Behavior on scale { NumberAnimation { duration: root.springMs; easing: root.springEasing } }

        // "Local mode" in offline mode, fading in a moment after the capsule; in its place, while the
        // speech model is not loaded, the warning that this dictation cannot be transcribed.
        Rectangle {
            id: modeTag
            objectName: "modeTag"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.overlay.showsLocalModeTag || root.overlay.showsNotReadyTag
            opacity: root.overlay.showModeLabelAnimated ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InQuad } }
            width: modeText.implicitWidth + 16
            height: modeText.implicitHeight + 6
            radius: height / 2
            color: root.overlay.showsNotReadyTag ? Qt.rgba(0.75, 0.22, 0.17, 0.92) : Qt.rgba(0.5, 0.5, 0.5, 0.5)
            Text {
                id: modeText
                anchors.centerIn: parent
                text: root.overlay.showsNotReadyTag ? "Speech model not ready" : "Local mode"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: root.overlay.showsNotReadyTag ? "white" : Qt.rgba(1, 1, 1, 0.7)
            }
        }

        Rectangle {
            id: warning
            anchors.horizontalCenter: parent.horizontalCenter
            visible: opacity > 0
            opacity: root.overlay.timeWarningVisible ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
            width: warningText.implicitWidth + 20
            height: warningText.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.75)
            Text {
                id: warningText
                anchors.centerIn: parent
                text: "Stopping in 1 min"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }

        Rectangle {
            id: pill
            objectName: "pill"
            anchors.horizontalCenter: parent.horizontalCenter
            width: content.implicitWidth + 32
            height: content.implicitHeight + 24
            radius: height / 2
            color: Qt.rgba(0.12, 0.12, 0.13, 0.88)
            border.color: Qt.rgba(1, 1, 1, 0.1)
            border.width: 1

            Row {
                id: content
                anchors.centerIn: parent
                spacing: 12

                Rectangle {
                    id: cancelButton
                    visible: root.overlay.controlsVisible
                    width: 28
                    height: 28
                    radius: 14
                    color: Qt.rgba(1, 1, 1, 0.15)
                    Text {
                        anchors.centerIn: parent
                        text: "\u2715"
                        font.pixelSize: 12
                        font.bold: true
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                    MouseArea {
                        id: cancelArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.overlay.cancel()
                    }
                    ToolTip.visible: cancelArea.containsMouse
                    ToolTip.text: "Cancel recording"
                }

                Item {
                    visible: root.overlay.processingVisible
                    width: 160
                    height: 28
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        BusyIndicator {
                            visible: root.overlay.showsSpinner
                            running: root.overlay.showsSpinner
                            width: 28
                            height: 28
                            scale: 0.65
                            palette.dark: "white"
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.overlay.processingMessage
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: "white"
                        }
                    }
                }

                Item {
                    visible: !root.overlay.processingVisible
                    width: 64
                    height: 28
                    Row {
                        anchors.centerIn: parent
                        spacing: 3
                        Repeater {
                            model: root.overlay.barHeights.length
                            Rectangle {
                                required property int index
                                anchors.verticalCenter: parent.verticalCenter
                                width: 4
                                height: root.overlay.barHeights[index]
                                radius: 2
                                color: "white"
                                Behavior on height { NumberAnimation { duration: 80; easing.type: Easing.OutQuad } }
                            }
                        }
                    }
                }

                Rectangle {
                    visible: root.overlay.controlsVisible
                    width: 28
                    height: 28
                    radius: 14
                    color: "#ff3b30"
                    Rectangle {
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        radius: 2
                        color: "white"
                    }
                    MouseArea {
                        id: stopArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: root.overlay.stop()
                    }
                    ToolTip.visible: stopArea.containsMouse
                    ToolTip.text: "Stop and transcribe"
                }
            }
        }
    }
}
