import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A borderless button showing one symbol, with an optional tooltip.
AbstractButton {
    id: button
    property string symbol
    property color tint
    property string tip

    implicitWidth: 20
    implicitHeight: 20
    hoverEnabled: true
    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    ToolTip.delay: 600

    contentItem: Symbol {
        name: button.symbol
        color: button.tint
        opacity: button.pressed ? 0.6 : 1.0
    }
    background: null
}
