import QtQuick
import Qt5Compat.GraphicalEffects
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look
import Quorvel.Workbench

// The selected recording: when it was made and how long it is, its audio, the application and window
// picture it came with, every speech-to-text and cleanup result as a card, and the recording's notes and
// tags. Every edit goes straight to the recording through the detail model.
ScrollView {
    id: view
    required property RecordingDetailModel detail

    objectName: "recordingDetail"
    contentWidth: availableWidth
    contentHeight: column.implicitHeight + 40
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: view.availableWidth - 40
        spacing: 20

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StyledLabel {
                    objectName: "dateText"
                    Layout.fillWidth: true
                    text: view.detail.dateText
                    textStyle: Theme.Title2
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                }
                StyledLabel {
                    objectName: "durationText"
                    text: view.detail.durationText
                    foreground: Theme.Secondary
                }
            }
            Button {
                id: playButton
                objectName: "playButton"
                readonly property color tint: view.detail.isPlaying ? Theme.signal(Theme.Red, false) : Theme.brandGold
                text: view.detail.isPlaying ? "Stop" : "Play Audio"
                onClicked: view.detail.togglePlayback()
                contentItem: RowLayout {
                    spacing: 6
                    Symbol {
                        name: view.detail.isPlaying ? "stop.fill" : "play.fill"
                        color: "white"
                    }
                    StyledLabel {
                        text: playButton.text
                        color: "white"
                        font.weight: Font.DemiBold
                    }
                }
                background: Rectangle {
                    radius: 6
                    color: playButton.down ? Qt.darker(playButton.tint, 1.15) : playButton.tint
                }
            }
            RowLayout {
                visible: view.detail.isProcessing
                spacing: 6
                SmallSpinner {}
                StyledLabel {
                    text: "Processing..."
                    textStyle: Theme.Callout
                    foreground: Theme.Secondary
                }
            }
        }

        // Where it was dictated, with the window picture
        Rectangle {
            objectName: "contextBox"
            Layout.fillWidth: true
            visible: view.detail.hasContext
            implicitHeight: contextColumn.implicitHeight + 24
            radius: 10
            color: Qt.rgba(0, 0, 0, 0.05)

            ColumnLayout {
                id: contextColumn
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Symbol {
                        visible: view.detail.appName !== ""
                        name: "app"
                    }
                    StyledLabel {
                        objectName: "appName"
                        visible: view.detail.appName !== ""
                        Layout.maximumWidth: contextColumn.width - 240
                        text: view.detail.appName
                        textStyle: Theme.Subheadline
                        elide: Text.ElideRight
                    }
                    StyledLabel {
                        visible: view.detail.categoryText !== ""
                        text: view.detail.categoryText
                        textStyle: Theme.Caption
                        foreground: Theme.Secondary
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        id: pictureButton
                        objectName: "pictureButton"
                        visible: view.detail.hasScreenshot
                        text: view.detail.showingScreenshot ? "Hide Screenshot" : "Show Screenshot"
                        padding: 4
                        leftPadding: 8
                        rightPadding: 8
                        onClicked: view.detail.toggleScreenshot()
                        contentItem: RowLayout {
                            spacing: 4
                            Symbol {
                                name: "photo"
                                font.pixelSize: 13
                            }
                            StyledLabel {
                                text: pictureButton.text
                                textStyle: Theme.Callout
                            }
                        }
                    }
                }
                Image {
                    id: picture
                    objectName: "picture"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(300, sourceSize.width > 0
                                                     ? width * sourceSize.height / sourceSize.width : 0)
                    visible: view.detail.pictureSource !== "" && status === Image.Ready
                    source: view.detail.pictureSource
                    fillMode: Image.PreserveAspectFit
                    horizontalAlignment: Image.AlignLeft
                    asynchronous: false
                    cache: false
                    smooth: true
                    mipmap: true
                    // Its corners rounded by 8; drawn into a layer once per picture. Qt Quick's software
                    // backend has no shader effects: there the corners stay square under the outline.
                    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                    layer.effect: OpacityMask {
                        maskSource: Item {
                            width: picture.width
                            height: picture.height
                            Rectangle {
                                width: picture.paintedWidth
                                height: picture.paintedHeight
                                radius: 8
                            }
                        }
                    }

                    // The picture's outline, along what is painted of it.
                    Rectangle {
                        width: picture.paintedWidth
                        height: picture.paintedHeight
                        radius: 8
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(0, 0, 0, 0.15)
                    }
                }
            }
        }

        // Speech-to-text results
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 12
            StyledLabel {
                text: "STT Results"
                textStyle: Theme.Title3
                font.weight: Font.Bold
            }
            Repeater {
                model: view.detail.sttCards
                ResultCard {
                    Layout.fillWidth: true
                    onThumbsUp: view.detail.pressRating(resultId, true)
                    onThumbsDown: view.detail.pressRating(resultId, false)
                    onNotesEdited: text => view.detail.setResultNotes(resultId, text)
                }
            }
        }

        // Cleanup results, grouped by cleanup mode
        ColumnLayout {
            objectName: "cleanupSection"
            Layout.fillWidth: true
            visible: view.detail.cleanupCards.count > 0
            spacing: 8
            StyledLabel {
                text: "Cleanup Results"
                textStyle: Theme.Title3
                font.weight: Font.Bold
            }
            Repeater {
                model: view.detail.cleanupCards
                ColumnLayout {
                    id: entry
                    required property int index
                    required property string groupTitle
                    required property bool firstInGroup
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

                    Layout.fillWidth: true
                    Layout.topMargin: firstInGroup ? 8 : 0
                    spacing: 8
                    StyledLabel {
                        visible: entry.firstInGroup
                        text: entry.groupTitle
                        textStyle: Theme.Headline
                        foreground: Theme.Secondary
                    }
                    ResultCard {
                        Layout.fillWidth: true
                        isCleanup: true
                        resultId: entry.resultId
                        title: entry.title
                        isLocal: entry.isLocal
                        isProcessing: entry.isProcessing
                        latencyText: entry.latencyText
                        costText: entry.costText
                        isFree: entry.isFree
                        rating: entry.rating
                        errorText: entry.errorText
                        bodyText: entry.bodyText
                        notes: entry.notes
                        onThumbsUp: view.detail.pressRating(resultId, true)
                        onThumbsDown: view.detail.pressRating(resultId, false)
                        onNotesEdited: text => view.detail.setResultNotes(resultId, text)
                    }
                }
            }
        }

        // The recording's notes and tags
        ColumnLayout {
            Layout.fillWidth: true
            Layout.bottomMargin: 20
            spacing: 12
            StyledLabel {
                text: "Recording Notes"
                textStyle: Theme.Title3
                font.weight: Font.Bold
            }
            TextArea {
                id: notesEditor
                objectName: "recordingNotes"
                Layout.fillWidth: true
                Layout.minimumHeight: 60
                wrapMode: TextEdit.Wrap
                padding: 8
                font.family: Theme.sansFamily
                font.pixelSize: Theme.pixelSize(Theme.Body)
                background: Rectangle {
                    radius: 8
                    color: Qt.rgba(0, 0, 0, 0.05)
                }
                // Filled when a recording is shown, then it holds what the user types: results that
                // arrive meanwhile leave its text and cursor alone.
                function load() { if (text !== view.detail.notes) text = view.detail.notes }
                Component.onCompleted: load()
                onTextChanged: view.detail.setNotes(text)
                Connections {
                    target: view.detail
                    function onRecordingChanged() { notesEditor.load() }
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                StyledLabel {
                    height: 22
                    text: "Tags:"
                    textStyle: Theme.Subheadline
                    font.weight: Font.Bold
                    verticalAlignment: Text.AlignVCenter
                }
                Repeater {
                    model: view.detail.tagToggles
                    TagToggle {
                        onClicked: view.detail.toggleTag(tag)
                    }
                }
            }
        }
    }
}
