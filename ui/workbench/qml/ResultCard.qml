import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One result as a card: what produced it, its latency and cost, its text, the thumbs rating and a notes
// field. A speech-to-text card names its model; a cleanup card names the transcript it cleaned. The card
// changes nothing itself: it reports presses and typed notes.
Rectangle {
    id: card
    required property string resultId
    required property string title
    required property bool isLocal
    required property bool isProcessing
    required property string latencyText
    required property string costText
    required property bool isFree
    required property string rating
    required property string errorText
    required property string bodyText
    required property string notes

    property bool isCleanup: false
    property bool showNotes: false

    signal thumbsUp()
    signal thumbsDown()
    signal notesEdited(string text)

    readonly property color green: Theme.signal(Theme.Green, false)
    readonly property color red: Theme.signal(Theme.Red, false)

    objectName: (isCleanup ? "cleanupCard-" : "sttCard-") + resultId
    implicitHeight: content.implicitHeight + 2 * content.anchors.margins
    radius: isCleanup ? 8 : 10
    color: Qt.rgba(0, 0, 0, 0.05)

    // The rating tint over the card's fill.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: card.rating === "up" ? Qt.rgba(card.green.r, card.green.g, card.green.b, 0.06)
             : card.rating === "down" ? Qt.rgba(card.red.r, card.red.g, card.red.b, 0.06) : "transparent"
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: card.isCleanup ? 10 : 12
        spacing: card.isCleanup ? 6 : 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Symbol {
                visible: !card.isCleanup
                name: card.isLocal ? "desktopcomputer" : "cloud"
            }
            StyledLabel {
                Layout.fillWidth: true
                text: card.title
                textStyle: card.isCleanup ? Theme.Caption : Theme.Headline
                foreground: card.isCleanup ? Theme.Secondary : Theme.Primary
                elide: Text.ElideRight
            }
            SmallSpinner {
                visible: card.isProcessing
            }
            RowLayout {
                visible: !card.isProcessing
                spacing: 12

                StyledLabel {
                    objectName: "latency"
                    text: card.latencyText
                    textStyle: Theme.Caption
                    foreground: Theme.Secondary
                    monospaced: true
                }
                StyledLabel {
                    objectName: "cost"
                    text: card.costText
                    textStyle: Theme.Caption
                    monospaced: !card.isFree
                    foreground: Theme.Secondary
                    color: card.isFree ? card.green : Theme.foreground(Theme.Secondary, false)
                }
                RowLayout {
                    spacing: 4
                    SymbolButton {
                        objectName: "thumbsUp"
                        symbol: card.rating === "up" ? "hand.thumbsup.fill" : "hand.thumbsup"
                        tint: card.rating === "up" ? card.green : Theme.foreground(Theme.Secondary, false)
                        tip: card.isCleanup ? "" : "Thumbs up"
                        onClicked: card.thumbsUp()
                    }
                    SymbolButton {
                        objectName: "thumbsDown"
                        symbol: card.rating === "down" ? "hand.thumbsdown.fill" : "hand.thumbsdown"
                        tint: card.rating === "down" ? card.red : Theme.foreground(Theme.Secondary, false)
                        tip: card.isCleanup ? "" : "Thumbs down"
                        onClicked: card.thumbsDown()
                    }
                    SymbolButton {
                        objectName: "notesButton"
                        symbol: card.notes === "" ? "note.text" : "note.text.badge.plus"
                        tint: card.notes === "" ? Theme.foreground(Theme.Secondary, false) : Theme.brandGold
                        tip: card.isCleanup ? "" : "Add notes"
                        onClicked: {
                            card.showNotes = !card.showNotes
                            // What the user types next belongs in the field just opened.
                            if (card.showNotes)
                                notesField.forceActiveFocus()
                        }
                    }
                }
            }
        }

        StyledLabel {
            objectName: "errorText"
            Layout.fillWidth: true
            visible: card.errorText !== ""
            text: Theme.breakPaths(card.errorText)
            textStyle: Theme.Callout
            color: card.red
            wrapMode: Text.WordWrap
        }

        Rectangle {
            Layout.fillWidth: true
            visible: card.bodyText !== ""
            implicitHeight: body.implicitHeight + 16
            radius: 6
            color: palette.base

            TextEdit {
                id: body
                objectName: "bodyText"
                anchors.fill: parent
                anchors.margins: 8
                text: card.bodyText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.family: Theme.sansFamily
                font.pixelSize: Theme.pixelSize(Theme.Body)
                color: Theme.foreground(Theme.Primary, false)
                selectionColor: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.5)
            }
        }

        TextArea {
            id: notesField
            objectName: "notesField"
            Layout.fillWidth: true
            visible: card.showNotes || card.notes !== ""
            placeholderText: "Notes on this result..."
            wrapMode: TextEdit.Wrap
            padding: 6
            font.family: Theme.sansFamily
            font.pixelSize: Theme.pixelSize(Theme.Caption)
            background: Rectangle {
                radius: 4
                color: palette.base
            }
            // The field holds what the user types; later changes of the result's notes from elsewhere
            // do not reach it, so arriving results never disturb typing.
            Component.onCompleted: text = card.notes
            onTextChanged: if (text !== card.notes) card.notesEdited(text)
        }
    }
}
