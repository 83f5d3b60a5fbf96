import QtQuick
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Quorvel.Look

// A material behind a card: what lies behind the card in the window (`backdrop`), blurred, under the
// material's tint, in a rounded rectangle. The blur is drawn again only when the backdrop or the card's
// place over it changes, never every frame; where the renderer would pay too much for it (RenderCost),
// the tint alone stands in. Give `scrollOffset` the offset of a scrolling view the card sits in, so that
// the card finds its place again as the view scrolls.
Item {
    id: material
    property Item backdrop
    property color tint
    property real cornerRadius: 12
    property real blurRadius: 32
    property real scrollOffset: 0

    // GraphicsInfo tells the backend the window really uses (QT_QUICK_BACKEND included).
    readonly property bool blurs: backdrop !== null && width > 0 && height > 0
                                  && GraphicsInfo.api !== GraphicsInfo.Software && cost.blursArea(width, height)

    RenderCost {
        id: cost
        window: material.Window.window
    }

    // Where the card lies over the backdrop.
    readonly property rect behind: {
        // Dependencies that mapToItem cannot see.
        material.scrollOffset; material.x; material.y; material.width; material.height
        if (!material.backdrop)
            return Qt.rect(0, 0, 0, 0)
        material.backdrop.width; material.backdrop.height
        const origin = material.mapToItem(material.backdrop, 0, 0)
        return Qt.rect(origin.x, origin.y, material.width, material.height)
    }

    ShaderEffectSource {
        id: behindCard
        anchors.fill: parent
        visible: false
        sourceItem: material.blurs ? material.backdrop : null
        sourceRect: material.behind
    }
    FastBlur {
        id: blurred
        anchors.fill: parent
        visible: false
        source: behindCard
        radius: material.blurRadius
    }
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: material.cornerRadius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: material.blurs
        source: blurred
        maskSource: shape
    }
    Rectangle {
        anchors.fill: parent
        radius: material.cornerRadius
        color: material.tint
    }
}
