import QtQuick
import Qt5Compat.GraphicalEffects
import QtQuick.Controls.Basic
import Quorvel.Look

// The hour on a 24-hour circle, midnight at the top. Dragging the sun picks an hour for the whole window
// until "Now" returns to the clock.
Column {
    id: dial
    required property QtObject timeOfDay
    property real dialSize: 120
    property real sunSize: 24
    readonly property bool isDarkPhase: Theme.isDarkColor(palette.window)
    readonly property color ink: Theme.foreground(Theme.Primary, isDarkPhase)

    width: dialSize
    spacing: 6

    Item {
        id: face
        width: dial.dialSize
        height: dial.dialSize

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(dial.ink.r, dial.ink.g, dial.ink.b, 0.08)
        }

        // Day arc through noon (bottom), night arc through midnight (top).
        Canvas {
            anchors.fill: parent
            anchors.margins: 4
            property color dayColor: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.25)
            property color nightColor: Qt.rgba(dial.ink.r, dial.ink.g, dial.ink.b, 0.10)
            onNightColorChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 3
                ctx.lineCap = "butt"
                const r = Math.min(width, height) / 2
                ctx.strokeStyle = dayColor
                ctx.beginPath(); ctx.arc(width / 2, height / 2, r, 0, Math.PI, false); ctx.stroke()
                ctx.strokeStyle = nightColor
                ctx.beginPath(); ctx.arc(width / 2, height / 2, r, Math.PI, 2 * Math.PI, false); ctx.stroke()
            }
        }

        Repeater {
            model: [[0, "12a"], [6, "6a"], [12, "12p"], [18, "6p"]]
            Label {
                required property var modelData
                // Ten pixels inside the sun's circle.
                readonly property point at: dial.timeOfDay.sunPoint(modelData[0], face.width, face.height, dial.sunSize + 20)
                x: at.x - width / 2
                y: at.y - height / 2
                text: modelData[1]
                font.family: Theme.sansFamily
                font.pixelSize: 8
                font.weight: Font.Medium
                color: Theme.foreground(Theme.Secondary, dial.isDarkPhase)
            }
        }

        Rectangle {
            id: sun
            objectName: "sun"
            readonly property point at: dial.timeOfDay.sunPoint(dial.timeOfDay.shownHour, face.width, face.height, dial.sunSize)
            width: dial.sunSize
            height: dial.sunSize
            radius: width / 2
            x: at.x - width / 2
            y: at.y - height / 2
            color: dial.timeOfDay.sunColor
            // Its shadow in its own colour, drawn again only when the colour changes, not as it moves.
            // Qt Quick's software backend has no shader effects: there the shape shows without its shadow.
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: DropShadow {
                radius: 4
                samples: 9
                color: Qt.rgba(sun.color.r, sun.color.g, sun.color.b, 0.5)
            }

            MouseArea {
                anchors.fill: parent
                anchors.margins: -6
                preventStealing: true
                function follow(mouse) {
                    const p = mapToItem(face, mouse.x, mouse.y)
                    dial.timeOfDay.dragSun(p.x, p.y, face.width, face.height)
                }
                onPressed: mouse => follow(mouse)
                onPositionChanged: mouse => follow(mouse)
            }
        }
    }

    Row {
        objectName: "sunDialTimeRow"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        // As high with "Now" as without it: the dial above stays where it is when the button comes.
        height: Math.max(timeLabel.implicitHeight, nowButton.implicitHeight)
        StyledLabel {
            id: timeLabel
            objectName: "sunDialTime"
            anchors.verticalCenter: parent.verticalCenter
            text: dial.timeOfDay.timeText
            monospaced: true
            font.pixelSize: 11
            font.weight: Font.Medium
            foreground: Theme.Secondary
        }
        Button {
            id: nowButton
            objectName: "nowButton"
            visible: dial.timeOfDay.hasOverride
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            leftPadding: 6
            rightPadding: 6
            topPadding: 2
            bottomPadding: 2
            onClicked: dial.timeOfDay.followClock()
            contentItem: Text {
                text: "Now"
                font.family: Theme.sansFamily
                font.pixelSize: 9
                font.weight: Font.DemiBold
                color: "white"
            }
            background: Rectangle {
                radius: height / 2
                color: Theme.brandGold
            }
        }
    }
}
