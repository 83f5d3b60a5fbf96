import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Quorvel.Look
import Quorvel.Onboarding

// The main window: onboarding until it is completed, the main view afterwards.
ApplicationWindow {
    id: window
    objectName: "main"
    title: "Quorvel"
    // The application fits it to the screen's free area before it shows.
    width: 1100
    height: 750
    // Below this the cloud switch and the cards' texts no longer fit beside the sidebar.
    minimumWidth: 800
    minimumHeight: 560
    x: Screen.virtualX + (Screen.width - width) / 2
    y: Screen.virtualY + (Screen.height - height) / 2

    required property QtObject appState
    required property QtObject shell

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.shell.quit()
    }
    Shortcut {
        sequence: "Ctrl+Shift+D"
        context: Qt.ApplicationShortcut
        onActivated: window.shell.openWorkbench()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // That this run's settings are not kept: above the onboarding and the main view alike, until dismissed.
        Loader {
            id: settingsNotice
            objectName: "settingsNotice"
            readonly property QtObject notice: window.shell.settingsNotice
            active: !!notice && notice.shown
            visible: active
            Layout.fillWidth: true
            sourceComponent: Rectangle {
                implicitHeight: noticeRow.implicitHeight + 24
                color: Qt.rgba(1.0, 0.93, 0.82, 1)
                border.width: 1
                border.color: Theme.signal(Theme.Orange, false)

                RowLayout {
                    id: noticeRow
                    anchors.fill: parent
                    anchors.margins: 12
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 16
                    Symbol {
                        name: "exclamationmark.triangle"
                        font.pixelSize: 22
                        color: Theme.signal(Theme.Orange, false)
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        StyledLabel {
                            objectName: "settingsNoticeTitle"
                            text: settingsNotice.notice.title
                            textStyle: Theme.Headline
                            color: Qt.rgba(0.18, 0.16, 0.14, 1)
                            Layout.fillWidth: true
                        }
                        StyledLabel {
                            objectName: "settingsNoticeText"
                            text: Theme.breakPaths(settingsNotice.notice.text)
                            textStyle: Theme.Callout
                            color: Qt.rgba(0.30, 0.26, 0.22, 1)
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                    PrimaryButton {
                        objectName: "settingsNoticeDismiss"
                        text: "OK"
                        compact: true
                        Layout.alignment: Qt.AlignVCenter
                        onClicked: settingsNotice.notice.dismiss()
                    }
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: window.shell.hasCompletedOnboarding ? mainView : onboardingView
        }
    }

    Component {
        id: mainView
        MainAppView {
            appState: window.appState
            shell: window.shell
        }
    }

    Component {
        id: onboardingView
        OnboardingView {
            appState: window.appState
            onboarding: window.shell.onboarding
        }
    }
}
