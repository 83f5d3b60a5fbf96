import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// One past meeting: its title, date, length and status; a click opens its transcript.
Pane {
    id: row
    required property string title
    required property string date
    required property string duration
    required property bool isCompleted
    required property string status
    required property string transcript
    property bool isExpanded: false
    // 0 closed, 1 open: follows `isExpanded` over 0.2 s, so the transcript opens and fades in together.
    property real expansion: isExpanded ? 1 : 0
    Behavior on expansion { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
    readonly property bool isDark: Theme.isDarkColor(palette.window)
    signal copyRequested(string text)

    property Item backdrop: null
    property real scrollOffset: 0
    background: MaterialBackground {
        backdrop: row.backdrop
        scrollOffset: row.scrollOffset
        tint: Theme.ultraThinMaterial(row.isDark)
    }

    function toggleExpanded() { isExpanded = !isExpanded }

    ColumnLayout {
        width: parent.width
        spacing: 8 * row.expansion
        AbstractButton {
            Layout.fillWidth: true
            onClicked: row.toggleExpanded()
            contentItem: RowLayout {
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    StyledLabel {
                        text: row.title
                        textStyle: Theme.Callout
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        spacing: 8
                        StyledLabel { text: row.date; textStyle: Theme.Caption; foreground: Theme.Secondary }
                        StyledLabel { text: row.duration; textStyle: Theme.Caption; foreground: Theme.Secondary }
                        Symbol {
                            visible: row.isCompleted
                            name: "checkmark.circle.fill"
                            font.pixelSize: Theme.pixelSize(Theme.Caption2)
                            color: Theme.signal(Theme.Green, row.isDark)
                        }
                        StyledLabel {
                            visible: !row.isCompleted
                            text: row.status
                            textStyle: Theme.Caption
                            color: Theme.signal(Theme.Orange, row.isDark)
                        }
                    }
                }
                Symbol {
                    name: row.isExpanded ? "chevron.up" : "chevron.down"
                    font.pixelSize: Theme.pixelSize(Theme.Caption) + 2
                    foreground: Theme.Tertiary
                }
            }
        }
        // What opens below the header, clipped to its share of the open height while it moves.
        Item {
            objectName: "meetingExpansion"
            visible: row.expansion > 0
            opacity: row.expansion
            clip: row.expansion < 1
            Layout.fillWidth: true
            implicitHeight: expanded.implicitHeight * row.expansion
            ColumnLayout {
                id: expanded
                width: parent.width
                spacing: 0
                ColumnLayout {
                    visible: row.transcript !== ""
                    spacing: 8
                    Layout.fillWidth: true
                    // At most 200 high; a longer transcript scrolls, and all of it can be selected.
                    ScrollView {
                        id: transcriptBox
                        objectName: "meetingTranscript"
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(200, transcriptText.implicitHeight + 16)
                        padding: 8
                        contentWidth: availableWidth
                        ScrollBar.vertical.policy: transcriptText.implicitHeight + 16 > 200 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                        background: Rectangle { radius: 8; color: Qt.rgba(0, 0, 0, 0.05) }
                        TextEdit {
                            id: transcriptText
                            objectName: "meetingTranscriptText"
                            width: transcriptBox.availableWidth
                            readOnly: true
                            selectByMouse: true
                            wrapMode: TextEdit.Wrap
                            text: row.transcript
                            font.family: Theme.monoFamily
                            font.pixelSize: Theme.pixelSize(Theme.Caption)
                            color: Theme.foreground(Theme.Primary, row.isDark)
                        }
                    }
                    AbstractButton {
                        onClicked: row.copyRequested(row.transcript)
                        contentItem: StyledLabel { text: "Copy Transcript"; textStyle: Theme.Caption; color: Theme.brandGold }
                    }
                }
                StyledLabel {
                    visible: row.transcript === ""
                    text: "No transcript available"
                    textStyle: Theme.Caption
                    foreground: Theme.Secondary
                }
            }
        }
    }
}
