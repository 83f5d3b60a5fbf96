import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One recording in the sidebar: when it was made, its length and progress, its ratings and its tags. The
// row follows its recording live while the results come in.
ItemDelegate {
    id: row
    required property string recordingId
    required property string timeText
    required property string summaryText
    required property bool isProcessing
    required property int upCount
    required property int downCount
    required property bool hasRatings
    required property var tags
    required property bool selected

    signal chosen(string recordingId)

    objectName: "recordingRow-" + recordingId
    width: ListView.view ? ListView.view.width : implicitWidth
    highlighted: selected
    topPadding: 4
    bottomPadding: 4
    leftPadding: 12
    rightPadding: 12
    onClicked: row.chosen(row.recordingId)

    background: Rectangle {
        radius: 6
        color: row.highlighted ? Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.35)
                               : row.hovered ? Qt.rgba(0, 0, 0, 0.05) : "transparent"
    }

    contentItem: ColumnLayout {
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            StyledLabel {
                objectName: "rowTime"
                Layout.fillWidth: true
                text: row.timeText
                textStyle: Theme.Headline
                elide: Text.ElideRight
            }
            SmallSpinner {
                visible: row.isProcessing
            }
        }
        StyledLabel {
            objectName: "rowSummary"
            Layout.fillWidth: true
            text: row.summaryText
            textStyle: Theme.Caption
            foreground: Theme.Secondary
            elide: Text.ElideRight
        }
        RowLayout {
            visible: row.hasRatings
            spacing: 8
            CountLabel {
                visible: row.upCount > 0
                count: row.upCount
                symbol: "hand.thumbsup.fill"
                color: Theme.signal(Theme.Green, false)
            }
            CountLabel {
                visible: row.downCount > 0
                count: row.downCount
                symbol: "hand.thumbsdown.fill"
                color: Theme.signal(Theme.Red, false)
            }
        }
        Flow {
            Layout.fillWidth: true
            visible: row.tags.length > 0
            spacing: 4
            Repeater {
                model: row.tags
                Chip {
                    required property string modelData
                    text: modelData
                }
            }
        }
    }
}
