import QtQuick
import QtQuick.Controls
import QtQuick.Shapes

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
    // Set by the window when nothing composes the desktop and the window is cut to its capsules with a
    // one-bit mask: a translucent or soft-edged pixel would show black there.
    property bool shaped: false

    // A capsule of the overlay. Cut out without a compositor, it is drawn opaque (its colour as it would
    // look over black) to the very edge of the cut, with hard edges that match the cut.
    component Capsule: Rectangle {
        id: capsule
        property color fill
        radius: height / 2
        antialiasing: !root.shaped
        color: root.shaped ? Qt.rgba(fill.r * fill.a, fill.g * fill.a, fill.b * fill.a, 1) : fill
        // The cut takes every pixel the capsule touches, a part of one too, and its round ends may take
        // a pixel more than the drawn ones: the box behind, a pixel larger all round, fills them.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.margins: -1
            visible: root.shaped
            antialiasing: false
            color: capsule.color
        }
    }

    // The capsules that show, in window coordinates: where nothing composes the desktop, the window is
    // shaped to them so that no black rectangle shows around them.
    readonly property var shape: {
        // Each of these moves or resizes a capsule; reading them ties the shape to them.
        const moves = [column.x, column.y, column.scale, column.width, column.height,
                       modeTag.visible, modeTag.opacity, modeTag.y, modeTag.width, modeTag.height, modeTagMove.y,
                       warning.visible, warning.y, warning.width, warning.height, warningMove.y,
                       pill.y, pill.x, pill.width, pill.height]
        return [modeTag, warning, pill].filter(item => item.visible && item.opacity > 0).map(item => {
            const rect = item.mapToItem(root, 0, 0, item.width, item.height)
            return { x: rect.x, y: rect.y, width: rect.width, height: rect.height, moves: moves.length }
        })
    }

    // 0 hidden, 1 shown, each following its flag at the drawn pace: the buttons of a hands-free
    // recording (0.15 s), the time warning (0.25 s), the spinner in place of the waveform (0.2 s).
    property real controlsShown: overlay.controlsVisible ? 1 : 0
    Behavior on controlsShown { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
    property real warningShown: overlay.timeWarningVisible ? 1 : 0
    Behavior on warningShown { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    property real processingShown: overlay.processingVisible ? 1 : 0
    Behavior on processingShown { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    // A button of a hands-free recording: it scales from its centre and fades as it comes and goes, and
    // its room (button and spacing) opens and closes with it, so what sits between the two stays centred.
    component ControlSlot: Item {
        id: slot
        default property alias button: holder.data
        // The button sits at the slot's leading or trailing side, next to the middle.
        property bool leading: true
        width: 40 * root.controlsShown
        height: 28
        visible: root.controlsShown > 0
        Item {
            id: holder
            width: 28
            height: 28
            x: slot.leading ? 14 * root.controlsShown - 14 : slot.width - 14 * root.controlsShown - 14
            scale: root.controlsShown
            opacity: root.controlsShown
        }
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
        Capsule {
            id: modeTag
            objectName: "modeTag"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.overlay.showsLocalModeTag || root.overlay.showsNotReadyTag
            opacity: root.overlay.showModeLabelAnimated ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 300; easing.type: Easing.InQuad } }
            // It rises from below as it fades in, and sinks as it fades out.
            transform: Translate { id: modeTagMove; objectName: "modeTagMove"; y: (1 - modeTag.opacity) * (modeTag.height + column.spacing) }
            width: modeText.implicitWidth + 16
            height: modeText.implicitHeight + 6
            fill: root.overlay.showsNotReadyTag ? Qt.rgba(0.75, 0.22, 0.17, 0.92) : Qt.rgba(0.5, 0.5, 0.5, 0.5)
            Text {
                id: modeText
                anchors.centerIn: parent
                text: root.overlay.showsNotReadyTag ? "Speech model not ready" : "Local mode"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: root.overlay.showsNotReadyTag ? "white" : Qt.rgba(1, 1, 1, 0.7)
            }
        }

        Capsule {
            id: warning
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "timeWarning"
            visible: opacity > 0
            opacity: root.warningShown
            transform: Translate { id: warningMove; objectName: "warningMove"; y: (1 - warning.opacity) * (warning.height + column.spacing) }
            width: warningText.implicitWidth + 20
            height: warningText.implicitHeight + 10
            fill: Qt.rgba(0, 0, 0, 0.75)
            Text {
                id: warningText
                anchors.centerIn: parent
                text: "Stopping in 1 min"
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.85)
            }
        }

        Capsule {
            id: pill
            objectName: "pill"
            anchors.horizontalCenter: parent.horizontalCenter
            width: content.implicitWidth + 32
            height: content.implicitHeight + 24
            fill: Qt.rgba(0.12, 0.12, 0.13, 0.88)

            // The outline inside the capsule: white at 10 %, a little stronger over the opaque fill of a
            // cut window, and a pixel in from the cut so that it stays whole all round.
            Rectangle {
                objectName: "pillOutline"
                anchors.fill: parent
                anchors.margins: root.shaped ? 1 : 0
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, root.shaped ? 0.2 : 0.1)
            }

            Row {
                id: content
                anchors.centerIn: parent

                ControlSlot {
                    objectName: "cancelSlot"
                    leading: true
                    Rectangle {
                        id: cancelButton
                        objectName: "cancelButton"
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
                }

                // The waveform, or the spinner with its message: they cross-fade while the room between
                // the buttons grows or shrinks to the one that comes.
                Item {
                    id: middle
                    objectName: "middle"
                    width: 64 + (160 - 64) * root.processingShown
                    // A notice longer than the room takes a second line.
                    height: Math.max(28, processing.implicitHeight * root.processingShown)

                    Row {
                        id: processing
                        objectName: "processing"
                        anchors.centerIn: parent
                        spacing: 8
                        visible: root.processingShown > 0
                        opacity: root.processingShown
                        Item {
                            id: spinner
                            objectName: "spinner"
                            visible: root.overlay.showsSpinner
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            // An open white ring that turns.
                            Shape {
                                id: spinnerRing
                                anchors.fill: parent
                                ShapePath {
                                    objectName: "spinnerArc"
                                    strokeColor: "white"
                                    strokeWidth: 2
                                    fillColor: "transparent"
                                    capStyle: ShapePath.RoundCap
                                    PathAngleArc {
                                        centerX: spinner.width / 2
                                        centerY: spinner.height / 2
                                        radiusX: spinner.width / 2 - 1
                                        radiusY: spinner.height / 2 - 1
                                        startAngle: 0
                                        sweepAngle: 270
                                    }
                                }
                                NumberAnimation on rotation {
                                    from: 0
                                    to: 360
                                    duration: 900
                                    loops: Animation.Infinite
                                    running: spinner.visible && processing.visible
                                }
                            }
                        }
                        Text {
                            id: message
                            objectName: "processingMessage"
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.overlay.processingMessage
                            width: Math.min(implicitWidth, 160 - (spinner.visible ? spinner.width + processing.spacing : 0))
                            wrapMode: Text.WordWrap
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 13
                            font.weight: Font.Medium
                            color: "white"
                            // A new message fades out the old one and fades itself in: 0.3 s in all.
                            Behavior on text {
                                SequentialAnimation {
                                    NumberAnimation { target: message; property: "opacity"; to: 0; duration: 150; easing.type: Easing.InOutQuad }
                                    PropertyAction { target: message; property: "text" }
                                    NumberAnimation { target: message; property: "opacity"; to: 1; duration: 150; easing.type: Easing.InOutQuad }
                                }
                            }
                        }
                    }

                    Row {
                        objectName: "waveform"
                        anchors.centerIn: parent
                        spacing: 3
                        visible: root.processingShown < 1
                        opacity: 1 - root.processingShown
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

                ControlSlot {
                    objectName: "stopSlot"
                    leading: false
                    Rectangle {
                        objectName: "stopButton"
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
}
