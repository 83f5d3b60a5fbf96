import QtQuick
import QtQuick.Controls.Basic
import Quorvel.Look

// A card of the windows: white fill and inner border over whatever lies behind, with 16 pixels of
// padding. Its one child is the card's content.
Pane {
    id: card
    // Follows the palette the window set; a view outside the main window sees the day look.
    property bool isDarkPhase: Theme.isDarkColor(palette.window)
    property real cornerRadius: 12

    padding: 16
    background: Rectangle {
        radius: card.cornerRadius
        color: Theme.frostedFill(card.isDarkPhase)
        border.width: 1
        border.color: Theme.frostedBorder(card.isDarkPhase)
    }
}
