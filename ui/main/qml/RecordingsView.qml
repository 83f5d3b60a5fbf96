import QtQuick
import Qt5Compat.GraphicalEffects
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Main
import Quorvel.Look

// The Recordings tab: start and stop a meeting, its live panel while it records, the transcription's
// progress or failure, the last transcript, and the past meetings.
ScrollView {
    id: view
    required property QtObject appState
    required property QtObject shell
    // What lies behind the tab in the window: the material of its cards blurs it.
    property Item backdrop: null
    readonly property real scrollY: contentItem ? contentItem.contentY : 0
    readonly property bool isDark: Theme.isDarkColor(palette.window)
    readonly property bool recording: appState.isMeetingRecording

    contentWidth: availableWidth
    clip: true

    RecordingsModel {
        id: tab
        objectName: "recordingsModel"
        appState: view.appState
    }
    MeetingListModel {
        id: meetings
        appState: view.appState
    }
    // Every showing of the tab loads the list again.
    Component.onCompleted: tab.reload()

    contentHeight: column.height

    // Spacers above and below centre the block while it fits; a longer one scrolls.
    ColumnLayout {
        id: column
        width: view.availableWidth
        height: Math.max(implicitHeight, view.availableHeight)
        spacing: 24

        Item { Layout.fillHeight: true }

        // While a meeting records
        ColumnLayout {
            objectName: "recordingPanel"
            visible: view.recording
            spacing: 16
            Layout.alignment: Qt.AlignHCenter
            RowLayout {
                spacing: 12
                Layout.alignment: Qt.AlignHCenter
                Rectangle {
                    width: 12
                    height: 12
                    radius: 6
                    color: Theme.signal(Theme.Red, view.isDark)
                    // Qt Quick's software backend has no shader effects: there the shape shows without its shadow.
                    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                    layer.effect: DropShadow {
                        radius: 6
                        samples: 13
                        color: Qt.rgba(1, 0.23, 0.19, 0.6)
                    }
                }
                Label {
                    objectName: "elapsedText"
                    text: tab.elapsedText
                    font.family: Theme.monoFamily
                    font.pixelSize: 48
                    font.weight: Font.Light
                    color: Theme.foreground(Theme.Primary, view.isDark)
                }
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 6
                Layout.preferredWidth: view.appState.meetingRecorder ? Math.max(view.appState.meetingRecorder.audioLevel * 200, 4) : 4
                radius: 3
                color: Qt.rgba(1, 0.23, 0.19, 0.6)
                Behavior on Layout.preferredWidth { NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
            }
            StyledLabel {
                text: "Recording meeting..."
                foreground: Theme.Secondary
                Layout.alignment: Qt.AlignHCenter
            }
            Button {
                objectName: "stopMeetingButton"
                // Its title is drawn by the content item; screen readers get it here.
                Accessible.name: "Stop Recording"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                onClicked: tab.stop()
                leftPadding: 32
                rightPadding: 32
                topPadding: 12
                bottomPadding: 12
                contentItem: Row {
                    spacing: 6
                    Symbol { name: "stop.circle.fill"; color: "white"; font.pixelSize: Theme.pixelSize(Theme.Title3) }
                    Label {
                        text: "Stop Recording"
                        color: "white"
                        font.family: Theme.sansFamily
                        font.pixelSize: Theme.pixelSize(Theme.Title3)
                        font.weight: Font.Bold
                    }
                }
                background: Rectangle { radius: height / 2; color: Theme.signal(Theme.Red, false) }
            }
        }

        // Otherwise
        ColumnLayout {
            visible: !view.recording
            spacing: 16
            Layout.alignment: Qt.AlignHCenter
            Symbol {
                name: "waveform"
                font.pixelSize: 48
                opacity: 0.15
                Layout.alignment: Qt.AlignHCenter
            }
            StyledLabel {
                text: "Recordings"
                textStyle: Theme.LargeTitle
                font.weight: Font.Bold
                Layout.alignment: Qt.AlignHCenter
            }
            StyledLabel {
                text: Theme.markup("Record meetings and calls.\nSystem audio + microphone, transcribed automatically.")
                textFormat: Text.StyledText
                foreground: Theme.Secondary
                horizontalAlignment: Text.AlignHCenter
                Layout.alignment: Qt.AlignHCenter
            }
            Button {
                objectName: "startMeetingButton"
                Accessible.name: "Start Recording"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                onClicked: tab.start()
                leftPadding: 32
                rightPadding: 32
                topPadding: 12
                bottomPadding: 12
                contentItem: Row {
                    spacing: 6
                    Symbol { name: "record.circle"; color: "white"; font.pixelSize: Theme.pixelSize(Theme.Title3) }
                    Label {
                        text: "Start Recording"
                        color: "white"
                        font.family: Theme.sansFamily
                        font.pixelSize: Theme.pixelSize(Theme.Title3)
                        font.weight: Font.Bold
                    }
                }
                background: Rectangle { radius: height / 2; color: Theme.signal(Theme.Red, false) }
            }
            ColumnLayout {
                objectName: "startError"
                visible: tab.recordingError !== ""
                spacing: 8
                Layout.maximumWidth: 400
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                StyledLabel {
                    visible: tab.showsPermissionNotice
                    text: "System audio is not available"
                    textStyle: Theme.Callout
                    font.weight: Font.Bold
                    color: Theme.signal(Theme.Red, view.isDark)
                    Layout.alignment: Qt.AlignHCenter
                }
                StyledLabel {
                    visible: tab.showsPermissionNotice
                    text: "Meetings record what your computer plays through the sound server's monitor of the default output. With PulseAudio or PipeWire (pipewire-pulse) running, choose an output device in the sound settings (pavucontrol), or load a null sink with \"pactl load-module module-null-sink\", then try again."
                    textStyle: Theme.Caption
                    foreground: Theme.Secondary
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                StyledLabel {
                    visible: !tab.showsPermissionNotice
                    text: tab.recordingError
                    textStyle: Theme.Caption
                    color: Theme.signal(Theme.Red, view.isDark)
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
            }
        }

        ColumnLayout {
            visible: !view.recording && view.appState.isMeetingTranscribing
            spacing: 12
            Layout.alignment: Qt.AlignHCenter
            BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
            StyledLabel { text: "Transcribing with AssemblyAI..."; foreground: Theme.Secondary; Layout.alignment: Qt.AlignHCenter }
            StyledLabel { text: "This usually takes 1-2 minutes"; textStyle: Theme.Caption; foreground: Theme.Tertiary; Layout.alignment: Qt.AlignHCenter }
        }

        StyledLabel {
            visible: !view.recording && view.appState.meetingTranscriptionError != null
            text: "Transcription failed: " + (view.appState.meetingTranscriptionError || "")
            textStyle: Theme.Caption
            color: Theme.signal(Theme.Red, view.isDark)
            Layout.alignment: Qt.AlignHCenter
        }

        Pane {
            objectName: "transcriptCard"
            visible: !view.recording && view.appState.meetingTranscriptText != null
            Layout.preferredWidth: Math.min(600, view.availableWidth - 64)
            Layout.alignment: Qt.AlignHCenter
            background: MaterialBackground {
                backdrop: view.backdrop
                scrollOffset: view.scrollY
                tint: Theme.ultraThinMaterial(view.isDark)
            }
            ColumnLayout {
                width: parent.width
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    StyledLabel { text: "Transcript"; textStyle: Theme.Headline; Layout.fillWidth: true }
                    AbstractButton {
                        onClicked: tab.copy(view.appState.meetingTranscriptText || "")
                        contentItem: StyledLabel { text: "Copy"; textStyle: Theme.Caption; color: Theme.brandGold }
                    }
                }
                // At most 300 high; the text wraps at the card's width and a longer one scrolls.
                ScrollView {
                    id: transcriptScroll
                    objectName: "transcriptScroll"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(300, transcript.implicitHeight)
                    contentWidth: availableWidth
                    TextEdit {
                        id: transcript
                        objectName: "transcriptText"
                        width: transcriptScroll.availableWidth
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        text: view.appState.meetingTranscriptText || ""
                        font.family: Theme.monoFamily
                        font.pixelSize: Theme.pixelSize(Theme.Body)
                        color: Theme.foreground(Theme.Primary, view.isDark)
                    }
                }
            }
        }

        StyledLabel {
            objectName: "stopNotice"
            visible: tab.stopNotice !== ""
            text: tab.stopNotice
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.signal(Theme.Red, view.isDark)
            Layout.preferredWidth: Math.min(600, view.availableWidth - 64)
            Layout.alignment: Qt.AlignHCenter
        }

        Pane {
            objectName: "localMeetingNotice"
            visible: tab.showsLocalMeetingNotice
            Layout.preferredWidth: Math.min(600, view.availableWidth - 64)
            Layout.alignment: Qt.AlignHCenter
            background: Rectangle { radius: 12; color: Theme.ultraThinMaterial(view.isDark) }
            RowLayout {
                width: parent.width
                spacing: 12
                Symbol { name: "folder"; font.pixelSize: Theme.pixelSize(Theme.Title3); opacity: 0.6 }
                StyledLabel {
                    text: tab.localMeetingText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                PrimaryButton {
                    objectName: "showLocalMeetingButton"
                    text: "Show in Folder"
                    onClicked: tab.showLocalMeeting()
                }
            }
        }

        ColumnLayout {
            visible: !view.recording && meetings.count > 0
            spacing: 8
            Layout.preferredWidth: Math.min(600, view.availableWidth - 64)
            Layout.maximumWidth: Math.min(600, view.availableWidth - 64)
            Layout.alignment: Qt.AlignHCenter
            StyledLabel { text: "Past Meetings"; textStyle: Theme.Headline; Layout.topMargin: 8 }
            Repeater {
                objectName: "meetingRows"
                model: meetings
                MeetingRow {
                    backdrop: view.backdrop
                    scrollOffset: view.scrollY
                    Layout.fillWidth: true
                    onCopyRequested: text => tab.copy(text)
                }
            }
        }

        RowLayout {
            visible: !view.recording && tab.showsLoadingMeetings
            Layout.alignment: Qt.AlignHCenter
            BusyIndicator { running: parent.visible; implicitWidth: 24; implicitHeight: 24 }
            StyledLabel { text: "Loading meetings..."; foreground: Theme.Secondary }
        }

        Item { Layout.fillHeight: true }
    }
}
