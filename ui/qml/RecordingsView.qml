import QtQuick
import QtQuick.Controls.Basic

Item {
    required property QtObject appState
    required property QtObject shell
}
