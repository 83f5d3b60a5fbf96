import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A tag the recording can carry, as a capsule that switches it.
AbstractButton {
    id: toggle
    required property string tag
    required property bool selected

    objectName: "tag-" + tag
    text: tag
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4

    contentItem: StyledLabel {
        text: toggle.tag
        textStyle: Theme.Caption
        foreground: toggle.selected ? Theme.Primary : Theme.Secondary
    }
    background: Rectangle {
        radius: height / 2
        color: toggle.selected ? Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.2)
                               : Qt.rgba(0, 0, 0, 0.06)
    }
}
