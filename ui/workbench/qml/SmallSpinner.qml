import QtQuick
import QtQuick.Controls.Basic

// The small activity indicator of rows, headers and cards.
BusyIndicator {
    implicitWidth: 16
    implicitHeight: 16
    padding: 0
    running: visible
}
