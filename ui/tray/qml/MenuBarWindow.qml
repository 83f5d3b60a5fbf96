import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// The tray item's window: what the dictation core is doing, the ten newest transcriptions (a click copies
// one) and the commands. Every text and rule comes from the view model (shell.menuBar).
Window {
    id: window
    objectName: "menuBar"
    title: "Quorvel"
    width: 320
    height: column.implicitHeight
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    color: palette.window
    palette: Palettes.of(false)

    required property QtObject appState
    required property QtObject shell
    readonly property QtObject model: shell.menuBar

    // A popup: it goes away once the user turns to another window.
    property bool wasActive: false
    onActiveChanged: {
        if (active)
            wasActive = true
        else if (wasActive) {
            wasActive = false
            hide()
        }
    }

    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: window.model.quit()
    }
    Shortcut {
        sequence: "Escape"
        onActivated: window.hide()
    }
    Shortcut {
        sequence: "Ctrl+Shift+D"
        onActivated: window.model.openWorkbench()
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: palette.midlight
    }

    // A command: padded 12 by 8, the whole width, its label leading.
    component Command: AbstractButton {
        id: command
        property string symbol
        property string shortcutText
        property bool redDot: false
        Layout.fillWidth: true
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        background: Rectangle { color: command.hovered ? palette.midlight : "transparent" }
        contentItem: RowLayout {
            spacing: 8
            Rectangle {
                visible: command.redDot
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: Theme.signal(Theme.Red, false)
            }
            Symbol {
                visible: command.symbol !== ""
                name: command.symbol
                foreground: Theme.Primary
            }
            StyledLabel {
                text: command.text
                Layout.fillWidth: true
            }
            StyledLabel {
                visible: command.shortcutText !== ""
                text: command.shortcutText
                foreground: Theme.Tertiary
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: palette.mid
        z: 1
    }

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0

        // Status header.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 8

            Item {
                implicitWidth: 24
                implicitHeight: 24
                Symbol {
                    id: micIcon
                    objectName: "statusIcon"
                    anchors.centerIn: parent
                    visible: window.model.statusIcon !== "spinner"
                    name: window.model.statusIcon === "problem" ? "exclamationmark.triangle" : "mic.fill"
                    font.pixelSize: Theme.pixelSize(Theme.Title2)
                    foreground: Theme.Secondary
                    color: window.model.statusIcon === "recordingMic" ? Theme.signal(Theme.Red, false)
                         : window.model.statusIcon === "problem" ? Theme.signal(Theme.Orange, false)
                                                                  : Theme.foreground(Theme.Secondary, false)
                    SequentialAnimation on opacity {
                        running: window.model.statusIcon === "recordingMic"
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) micIcon.opacity = 1
                        NumberAnimation { to: 0.35; duration: 600; easing.type: Easing.InOutQuad }
                        NumberAnimation { to: 1; duration: 600; easing.type: Easing.InOutQuad }
                    }
                }
                // The small activity indicator: a ring with a gap, turning.
                Item {
                    objectName: "spinner"
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    visible: window.model.statusIcon === "spinner"
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.foreground(Theme.Secondary, false)
                    }
                    Rectangle {
                        width: parent.width / 2
                        height: parent.height / 2
                        color: window.color
                    }
                    RotationAnimator on rotation {
                        running: window.model.statusIcon === "spinner" && window.visible
                        from: 0
                        to: 360
                        duration: 900
                        loops: Animation.Infinite
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                StyledLabel {
                    objectName: "statusTitle"
                    text: window.model.statusTitle
                    textStyle: Theme.Headline
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
                StyledLabel {
                    objectName: "statusHint"
                    text: window.model.statusHint
                    textStyle: Theme.Caption
                    foreground: Theme.Secondary
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
            }
        }

        // Part of the status row while the speech model is not loaded: what happened, what to do, and a retry.
        ColumnLayout {
            objectName: "modelProblem"
            visible: window.model.canRetryModelLoad
            Layout.fillWidth: true
            Layout.leftMargin: 44
            Layout.rightMargin: 12
            Layout.bottomMargin: 12
            spacing: 8
            StyledLabel {
                visible: text !== ""
                text: Theme.breakPaths(window.model.modelProblem)
                textStyle: Theme.Caption
                foreground: Theme.Secondary
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            PrimaryButton {
                objectName: "modelRetry"
                // Sized for a menu.
                compact: true
                text: "Try Again"
                Layout.alignment: Qt.AlignLeft
                onClicked: window.model.retryModelLoad()
            }
        }

        Divider {}

        // Recent transcriptions.
        ScrollView {
            objectName: "recentList"
            visible: window.model.transcriptions.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(list.contentHeight, 250)
            ScrollBar.vertical.policy: list.contentHeight > 250 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            ListView {
                id: list
                clip: true
                model: window.model.transcriptions
                delegate: AbstractButton {
                    id: row
                    required property int index
                    required property string recordText
                    required property string detail
                    width: ListView.view.width
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    hoverEnabled: true
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Click to copy"
                    background: Rectangle { color: row.hovered ? palette.midlight : "transparent" }
                    onClicked: window.model.copyText(index)
                    contentItem: ColumnLayout {
                        spacing: 4
                        StyledLabel {
                            text: row.recordText
                            textStyle: Theme.Callout
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        StyledLabel {
                            text: row.detail
                            textStyle: Theme.Caption2
                            foreground: Theme.Tertiary
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
        StyledLabel {
            visible: window.model.transcriptions.count === 0
            text: "No transcriptions yet"
            textStyle: Theme.Caption
            foreground: Theme.Tertiary
            Layout.margins: 12
        }

        Divider {}

        Command {
            objectName: "clearHistory"
            visible: window.model.showClearHistory
            text: "Clear History"
            onClicked: window.model.clearHistory()
        }
        Divider { visible: window.model.showClearHistory }
        Command {
            objectName: "meetingButton"
            text: window.model.meetingLabel
            redDot: window.model.isMeetingRecording
            symbol: window.model.isMeetingRecording ? "" : "record.circle"
            enabled: !window.model.meetingBusy
            onClicked: window.model.toggleMeetingRecording()
        }
        Divider {}
        Command {
            text: "Open Quorvel"
            onClicked: window.model.openMainWindow()
        }
        Divider {}
        Command {
            objectName: "openWorkbench"
            text: "STT Workbench"
            shortcutText: "Ctrl+Shift+D"
            onClicked: window.model.openWorkbench()
        }
        Divider {}
        Command {
            text: "Quit Quorvel"
            onClicked: window.model.quit()
        }
    }
}
