import QtQuick
import QtQuick.Layouts
import Quorvel.Look

// A centred notice for a column with nothing to show: a large symbol, a title and a description.
ColumnLayout {
    id: state
    property string title
    property string symbol
    property string description

    spacing: 8

    Symbol {
        Layout.alignment: Qt.AlignHCenter
        name: state.symbol
        font.pixelSize: 40
        foreground: Theme.Secondary
    }
    StyledLabel {
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: state.width
        text: state.title
        textStyle: Theme.Title3
        font.weight: Font.Bold
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
    StyledLabel {
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        text: state.description
        textStyle: Theme.Callout
        foreground: Theme.Secondary
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}
