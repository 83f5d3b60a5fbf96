import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// A feature that is coming: its symbol, title and a line or two about it.
Item {
    id: view
    property string title
    property string icon
    property string subtitle

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        Symbol {
            name: view.icon
            font.pixelSize: 48
            opacity: 0.15
            Layout.alignment: Qt.AlignHCenter
        }
        StyledLabel {
            text: view.title
            textStyle: Theme.LargeTitle
            font.weight: Font.Bold
            Layout.alignment: Qt.AlignHCenter
        }
        StyledLabel {
            text: Theme.markup(view.subtitle)
            textFormat: Text.StyledText
            foreground: Theme.Secondary
            horizontalAlignment: Text.AlignHCenter
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
