import QtQuick

// The window's background for the hour `timeOfDay` shows: the base colour with two soft glows.
Canvas {
    id: canvas
    required property QtObject timeOfDay

    readonly property color base: timeOfDay.base
    readonly property color glowPrimary: timeOfDay.glowPrimary
    readonly property color glowSecondary: timeOfDay.glowSecondary
    readonly property point primaryCenter: timeOfDay.primaryCenter
    readonly property point secondaryCenter: timeOfDay.secondaryCenter

    onBaseChanged: requestPaint()
    onGlowPrimaryChanged: requestPaint()
    onGlowSecondaryChanged: requestPaint()
    onPrimaryCenterChanged: requestPaint()
    onSecondaryCenterChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    function glow(ctx, color, center, startRadius, endRadius) {
        const x = center.x * width
        const y = center.y * height
        const gradient = ctx.createRadialGradient(x, y, startRadius, x, y, endRadius)
        gradient.addColorStop(0, color)
        gradient.addColorStop(1, Qt.rgba(color.r, color.g, color.b, 0))
        ctx.fillStyle = gradient
        ctx.fillRect(0, 0, width, height)
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.fillStyle = base
        ctx.fillRect(0, 0, width, height)
        // Both glows size with the width, also vertically.
        glow(ctx, glowPrimary, primaryCenter, 0.02 * width, 0.7 * width)
        glow(ctx, glowSecondary, secondaryCenter, 0.01 * width, 0.55 * width)
    }
}
