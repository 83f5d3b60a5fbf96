import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look
import Quorvel.Workbench

// The Workbench window's content: the recordings in a sidebar, the selected one in the detail column, and
// a toolbar with Record/Stop and the statistics.
Page {
    id: page
    required property WorkbenchViewModel workbench

    objectName: "workbenchView"

    header: ToolBar {
        objectName: "toolbar"
        leftPadding: 12
        rightPadding: 8
        background: Rectangle {
            color: palette.window
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(0, 0, 0, 0.12)
            }
        }

        RowLayout {
            anchors.fill: parent
            spacing: 4

            StyledLabel {
                Layout.fillWidth: true
                text: "STT Workbench"
                textStyle: Theme.Headline
            }
            ToolButton {
                id: recordButton
                objectName: "recordButton"
                background: Rectangle {
                    implicitHeight: 36
                    radius: 6
                    color: parent.down ? Qt.rgba(0, 0, 0, 0.12) : parent.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
                }
                readonly property color tint: page.workbench.isRecording ? Theme.signal(Theme.Red, false)
                                                                          : Theme.foreground(Theme.Primary, false)
                text: page.workbench.isRecording ? "Stop" : "Record"
                onClicked: page.workbench.toggleRecording()
                contentItem: RowLayout {
                    spacing: 4
                    Symbol {
                        name: page.workbench.isRecording ? "stop.circle.fill" : "record.circle"
                        color: recordButton.tint
                        font.pixelSize: 17
                    }
                    StyledLabel {
                        text: recordButton.text
                        color: recordButton.tint
                    }
                }
            }
            ToolButton {
                id: statsButton
                objectName: "statsButton"
                background: Rectangle {
                    implicitHeight: 36
                    radius: 6
                    color: parent.down ? Qt.rgba(0, 0, 0, 0.12) : parent.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
                }
                text: "Stats"
                onClicked: page.workbench.statsOpen = !page.workbench.statsOpen
                contentItem: RowLayout {
                    spacing: 4
                    Symbol {
                        name: "chart.bar"
                        font.pixelSize: 17
                    }
                    StyledLabel {
                        text: statsButton.text
                    }
                }

                Popup {
                    id: statsPopup
                    objectName: "statsPopup"
                    y: statsButton.height + 6
                    x: statsButton.width - width
                    padding: 16
                    width: 400 + 2 * padding
                    height: 350 + 2 * padding
                    visible: page.workbench.statsOpen
                    margins: 8
                    focus: true
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                    onClosed: page.workbench.statsOpen = false
                    background: Rectangle {
                        radius: 10
                        color: palette.window
                        border.width: 1
                        border.color: Qt.rgba(0, 0, 0, 0.15)
                    }
                    contentItem: Loader {
                        active: statsPopup.visible
                        sourceComponent: StatsView {
                            stats: page.workbench.stats
                        }
                    }
                }
            }
        }
    }

    SplitView {
        id: split
        anchors.fill: parent
        orientation: Qt.Horizontal
        // A hairline to see, a few pixels to grab.
        handle: Item {
            implicitWidth: 5
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 1
                height: parent.height
                color: Qt.rgba(0, 0, 0, 0.14)
            }
        }

        Rectangle {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 220
            SplitView.preferredWidth: 260
            SplitView.maximumWidth: Math.max(220, split.width - 320)
            color: Qt.rgba(0, 0, 0, 0.03)

            ListView {
                id: list
                objectName: "recordingList"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                spacing: 2
                model: page.workbench.recordings
                boundsBehavior: Flickable.StopAtBounds
                keyNavigationEnabled: false
                activeFocusOnTab: true
                ScrollBar.vertical: ScrollBar {}
                delegate: RecordingRow {
                    onChosen: chosenId => {
                        list.forceActiveFocus()
                        page.workbench.select(chosenId)
                    }
                }
                function step(offset) {
                    page.workbench.select(page.workbench.recordings.neighbourId(offset))
                    list.positionViewAtIndex(page.workbench.recordings.selectedRow(), ListView.Contain)
                }
                Keys.onUpPressed: step(-1)
                Keys.onDownPressed: step(1)
                Keys.onEscapePressed: page.workbench.select("")
            }

            EmptyState {
                objectName: "noRecordings"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: list.count === 0
                title: "No Recordings"
                symbol: "mic.slash"
                description: "Press Record to get started."
            }
        }

        Item {
            id: detailColumn
            objectName: "detailColumn"
            SplitView.fillWidth: true
            SplitView.minimumWidth: 320

            Loader {
                id: detailLoader
                anchors.fill: parent
                active: page.workbench.detail.hasRecording
                sourceComponent: RecordingDetailView {
                    detail: page.workbench.detail
                }
            }
            EmptyState {
                objectName: "noSelection"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                visible: !detailLoader.active
                title: "No Recording Selected"
                symbol: "waveform"
                description: "Record something or select a recording from the sidebar."
            }
        }
    }
}
