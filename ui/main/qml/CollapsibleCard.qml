import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// A frosted card with a heading that opens and closes it; the content is built only while it is open or
// fading out.
FrostedCard {
    id: card
    property string title
    property bool isExpanded: true
    property Component content
    // 0 closed, 1 open: follows `isExpanded` over 0.2 s, so the chevron turns, the spacing changes and the
    // content fades together.
    property real expansion: isExpanded ? 1 : 0
    Behavior on expansion { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

    ColumnLayout {
        spacing: 12 * card.expansion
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
                    rotation: 90 * card.expansion
                }
            }
        }

        // Its share of the content's height while it moves, cut off below.
        Item {
            objectName: "cardContent"
            Layout.fillWidth: true
            Layout.preferredHeight: contentLoader.implicitHeight * card.expansion
            clip: card.expansion < 1
            visible: contentLoader.active
            opacity: card.expansion
            Loader {
                id: contentLoader
                width: parent.width
                active: card.expansion > 0
                sourceComponent: card.content
            }
        }
    }
}
