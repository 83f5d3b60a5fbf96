import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// A frosted card with a heading that opens and closes it; the content is built only while it is open.
FrostedCard {
    id: card
    property string title
    property bool isExpanded: true
    property Component content

    ColumnLayout {
        spacing: card.isExpanded ? 12 : 0
        width: card.availableWidth

        AbstractButton {
            objectName: "cardHeader-" + card.title
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight
            onClicked: card.isExpanded = !card.isExpanded
            contentItem: RowLayout {
                id: header
                StyledLabel {
                    text: card.title
                    font.weight: Font.DemiBold
                    Layout.fillWidth: true
                }
                Symbol {
                    name: "chevron.right"
                    font.pixelSize: 14
                    foreground: Theme.Secondary
                    rotation: card.isExpanded ? 90 : 0
                    Behavior on rotation { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            active: card.isExpanded
            visible: active
            sourceComponent: card.content
            opacity: status === Loader.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 200 } }
        }
    }
}
