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

        // That this run's settings, or the meetings and the Workbench, are not kept: above the onboarding and
        // the main view alike, until dismissed.
        FolderNotice {
            name: "settingsNotice"
            notice: window.shell.settingsNotice
            Layout.fillWidth: true
        }
        FolderNotice {
            name: "dataNotice"
            notice: window.shell.dataNotice
            Layout.fillWidth: true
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
