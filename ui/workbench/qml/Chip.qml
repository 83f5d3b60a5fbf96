import QtQuick
import Quorvel.Look

// A tag as a small capsule.
Rectangle {
    id: chip
    property alias text: label.text

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.07)

    StyledLabel {
        id: label
        anchors.centerIn: parent
        textStyle: Theme.Caption2
    }
}
