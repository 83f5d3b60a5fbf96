import QtQuick
import QtQuick.Shapes

// The gold disc of the title and the welcome card: a circle filled with a radial gradient from its centre
// (radius 0) to `endRadius`, through three golds.
Shape {
    id: disc
    property real endRadius: width / 2
    // Drawn once, with smooth edges, into a layer that is kept until the disc changes.
    layer.enabled: true
    layer.samples: 4
    ShapePath {
        strokeWidth: -1
        strokeColor: "transparent"
        fillGradient: RadialGradient {
            centerX: disc.width / 2
            centerY: disc.height / 2
            centerRadius: disc.endRadius
            focalX: disc.width / 2
            focalY: disc.height / 2
            focalRadius: 0
            GradientStop { position: 0; color: Qt.rgba(0.96, 0.81, 0.31, 1) }
            GradientStop { position: 0.5; color: Qt.rgba(0.91, 0.72, 0.19, 1) }
            GradientStop { position: 1; color: Qt.rgba(0.83, 0.65, 0.13, 1) }
        }
        startX: disc.width / 2
        startY: 0
        PathArc { x: disc.width / 2; y: disc.height; radiusX: disc.width / 2; radiusY: disc.height / 2 }
        PathArc { x: disc.width / 2; y: 0; radiusX: disc.width / 2; radiusY: disc.height / 2 }
    }
}
