import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Main
import Quorvel.Look

// The signed-in user's recent dictations from the hosted log, newest first, with "Show More" while more
// pages exist. Clicking a row copies its text.
FrostedCard {
    id: card
    required property QtObject appState
    required property QtObject shell
    readonly property bool signedIn: appState.supabase.isSignedIn

    // The first page once, when the card is shown; a list that holds rows is not reloaded.
    Component.onCompleted: if (logs.count === 0) logs.loadFirstPage()

    DictationLogListModel {
        id: logs
        appState: card.appState
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: 12

        StyledLabel { text: "Recent History"; font.weight: Font.DemiBold }

        StyledLabel {
            objectName: "historySignedOut"
            visible: !card.signedIn
            text: "Sign in to view dictation history."
            foreground: Theme.Secondary
            topPadding: 8
            bottomPadding: 8
        }

        ColumnLayout {
            objectName: "historyEmpty"
            visible: card.signedIn && logs.count === 0 && !card.appState.isLoadingLogs
            spacing: 8
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            StyledLabel {
                text: "No dictations yet"
                foreground: Theme.Secondary
                Layout.alignment: Qt.AlignHCenter
            }
            StyledLabel {
                text: Theme.markup("Press **" + card.shell.roleKeyName + "** to start dictating.")
                textFormat: Text.StyledText
                foreground: Theme.Tertiary
                Layout.alignment: Qt.AlignHCenter
            }
        }

        ColumnLayout {
            visible: card.signedIn && (logs.count > 0 || card.appState.isLoadingLogs)
            spacing: 8
            Layout.fillWidth: true

            Repeater {
                objectName: "historyRows"
                model: logs
                DictationLogRow {
                    Layout.fillWidth: true
                    onCopyRequested: logs.copy(index)
                    onDownloadRequested: logs.downloadAudio(index)
                }
            }
            BusyIndicator {
                objectName: "historyLoading"
                visible: card.appState.isLoadingLogs
                running: visible
                implicitWidth: 24
                implicitHeight: 24
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                Layout.bottomMargin: 4
            }
            AbstractButton {
                objectName: "showMore"
                visible: card.appState.hasMoreLogs && !card.appState.isLoadingLogs
                onClicked: logs.loadMore()
                contentItem: StyledLabel { text: "Show More"; color: Theme.brandGold; font.weight: Font.Medium }
            }
        }
    }
}
