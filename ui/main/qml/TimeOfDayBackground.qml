import QtQuick
import QtQuick.Shapes

// The window's background for the hour `timeOfDay` shows: the base colour with two soft glows. A drag on
// the dial or "Now" eases it over 0.3 s; the clock's tick changes it at once, so that an idle window does
// not keep drawing.
Item {
    id: background
    required property QtObject timeOfDay

    property color base: timeOfDay.base
    property color glowPrimary: timeOfDay.glowPrimary
    property color glowSecondary: timeOfDay.glowSecondary
    property point primaryCenter: timeOfDay.primaryCenter
    property point secondaryCenter: timeOfDay.secondaryCenter

    Behavior on base { enabled: background.timeOfDay.easesChange; ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on glowPrimary { enabled: background.timeOfDay.easesChange; ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on glowSecondary { enabled: background.timeOfDay.easesChange; ColorAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on primaryCenter { enabled: background.timeOfDay.easesChange; PropertyAnimation { duration: 300; easing.type: Easing.InOutQuad } }
    Behavior on secondaryCenter { enabled: background.timeOfDay.easesChange; PropertyAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    Rectangle {
        anchors.fill: parent
        color: background.base
    }

    // A glow: a radial gradient from its colour to clear between two radii, both from the width, also
    // vertically.
    component Glow: ShapePath {
        id: glow
        property color glowColor
        property point center
        property real startRadius
        property real endRadius
        strokeWidth: -1
        strokeColor: "transparent"
        fillGradient: RadialGradient {
            centerX: glow.center.x * background.width
            centerY: glow.center.y * background.height
            centerRadius: glow.endRadius
            focalX: glow.center.x * background.width
            focalY: glow.center.y * background.height
            focalRadius: glow.startRadius
            GradientStop { position: 0; color: glow.glowColor }
            GradientStop { position: 1; color: Qt.rgba(glow.glowColor.r, glow.glowColor.g, glow.glowColor.b, 0) }
        }
        startX: 0; startY: 0
        PathLine { x: background.width; y: 0 }
        PathLine { x: background.width; y: background.height }
        PathLine { x: 0; y: background.height }
        PathLine { x: 0; y: 0 }
    }

    Shape {
        anchors.fill: parent
        Glow {
            glowColor: background.glowPrimary
            center: background.primaryCenter
            startRadius: 0.02 * background.width
            endRadius: 0.7 * background.width
        }
        Glow {
            glowColor: background.glowSecondary
            center: background.secondaryCenter
            startRadius: 0.01 * background.width
            endRadius: 0.55 * background.width
        }
    }

    // Faint specks over the glows: the 8-bit steps of their gradients no longer show as rings.
    Image {
        anchors.fill: parent
        source: "image://look/noise"
        fillMode: Image.Tile
        smooth: false
    }
}
