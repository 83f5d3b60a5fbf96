import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

FrostedCard {
    required property QtObject appState
    StyledLabel { text: "Account"; font.weight: Font.DemiBold }
}
