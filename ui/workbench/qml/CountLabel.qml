import QtQuick
import QtQuick.Layouts
import Quorvel.Look

// A number with a symbol before it, both in one colour.
RowLayout {
    id: label
    property int count
    property string symbol
    property color color
    property int textStyle: Theme.Caption2

    spacing: 2
    Symbol {
        name: label.symbol
        font.pixelSize: Theme.pixelSize(label.textStyle) + 1
        color: label.color
    }
    StyledLabel {
        text: label.count
        textStyle: label.textStyle
        monospaced: label.textStyle !== Theme.Caption2
        color: label.color
    }
}
