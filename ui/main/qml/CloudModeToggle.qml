import QtQuick
import Qt5Compat.GraphicalEffects
import QtQuick.Controls.Basic
import Quorvel.Look

// The cloud switch: it shows `isOn` as given and asks for the other state with `toggled`.
AbstractButton {
    id: toggle
    property bool isOn: false
    signal toggled(bool requested)

    implicitWidth: 44
    implicitHeight: 26
    onClicked: toggled(!isOn)

    background: Rectangle {
        id: track
        implicitWidth: 44
        implicitHeight: 26
        radius: height / 2
        color: Theme.signal(toggle.isOn ? Theme.Green : Theme.Red, false)
        opacity: toggle.enabled ? 1 : 0.55
        Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }

        Rectangle {
            width: 22
            height: 22
            radius: 11
            color: "white"
            // Qt Quick's software backend has no shader effects: there the shape shows without its shadow.
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: DropShadow {
                verticalOffset: 1
                radius: 2
                samples: 5
                color: Qt.rgba(0, 0, 0, 0.15)
            }
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.12)
            anchors.verticalCenter: parent.verticalCenter
            x: track.width / 2 - width / 2 + (toggle.isOn ? 10 : -10)
            Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
        }
    }
    contentItem: Item {}
}
