import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Main
import Quorvel.Look

// The Dictations tab: cloud mode, the recent history, the dictation settings and the dictionary, as cards
// over the window's background.
ScrollView {
    id: view
    required property QtObject appState
    required property QtObject shell
    property bool isSettingsExpanded: true
    property bool isDictionaryExpanded: false

    contentWidth: availableWidth
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    ColumnLayout {
        width: view.availableWidth - 64
        x: 32
        spacing: 24

        Item { Layout.preferredHeight: 8 }

        FrostedCard {
            objectName: "cloudModeCard"
            Layout.fillWidth: true
            CloudModeSwitch {
                id: cloud
                appState: view.appState
            }
            RowLayout {
                width: parent.width
                spacing: 16
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    Row {
                        spacing: 6
                        StyledLabel {
                            text: "Cloud Mode"
                            font.weight: Font.DemiBold
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: Theme.signal(cloud.isOn ? Theme.Green : Theme.Red, false)
                        }
                    }
                    StyledLabel {
                        objectName: "cloudStatus"
                        text: cloud.statusText
                        foreground: Theme.Secondary
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    StyledLabel {
                        objectName: "cloudHint"
                        visible: cloud.showsSignInHint
                        text: "Sign in to enable cloud mode."
                        foreground: Theme.Secondary
                    }
                    // The local road's speech model is missing or loading: said here, where the card
                    // explains that road, with the retry.
                    RowLayout {
                        visible: cloud.modelNotice !== ""
                        spacing: 6
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Symbol {
                            name: "exclamationmark.triangle"
                            color: Theme.signal(Theme.Orange, false)
                            Layout.alignment: Qt.AlignTop
                        }
                        StyledLabel {
                            objectName: "modelNotice"
                            text: cloud.modelNotice
                            font.weight: Font.DemiBold
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                    StyledLabel {
                        objectName: "modelDetail"
                        visible: text !== ""
                        text: Theme.breakPaths(cloud.modelDetail)
                        textStyle: Theme.Callout
                        foreground: Theme.Secondary
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    PrimaryButton {
                        objectName: "modelRetry"
                        visible: cloud.canRetryModelLoad
                        // At the size of the card's text, not the first run's big button.
                        compact: true
                        text: "Try Again"
                        Layout.alignment: Qt.AlignLeft
                        Layout.topMargin: 4
                        onClicked: cloud.retryModelLoad()
                    }
                }
                CloudModeToggle {
                    objectName: "cloudSwitch"
                    // Beside the title, however long the texts under it grow.
                    Layout.alignment: Qt.AlignTop
                    isOn: cloud.isOn
                    enabled: cloud.isEnabled
                    onToggled: requested => cloud.request(requested)
                }
            }
        }

        RecentHistoryCard {
            Layout.fillWidth: true
            appState: view.appState
            shell: view.shell
        }

        CollapsibleCard {
            objectName: "settingsCard"
            Layout.fillWidth: true
            title: "Dictation Settings"
            isExpanded: view.isSettingsExpanded
            onIsExpandedChanged: view.isSettingsExpanded = isExpanded
            content: ColumnLayout {
                spacing: 16
                ColumnLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    StyledLabel { text: "Cleanup Level"; font.weight: Font.DemiBold }
                    StyledLabel {
                        text: "How aggressively AI cleans up your dictation."
                        foreground: Theme.Secondary
                    }
                    RowLayout {
                        spacing: 10
                        Layout.fillWidth: true
                        Repeater {
                            model: [
                                { level: "light", name: "Light", description: "Strips filler words. Fast, but less polished." },
                                { level: "standard", name: "Standard", description: "Fixes grammar and spelling while preserving your voice." },
                                { level: "polished", name: "Polished", description: "Rewrites for clarity. Reads like well-written text." },
                            ]
                            CleanupLevelOption {
                                required property var modelData
                                objectName: "cleanup-" + modelData.level
                                name: modelData.name
                                description: modelData.description
                                isSelected: view.appState.cleanupLevelName === modelData.level
                                onClicked: view.appState.cleanupLevelName = modelData.level
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                Layout.preferredWidth: 1
                            }
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.foreground(Theme.Tertiary, Theme.isDarkColor(palette.window))
                    opacity: 0.3
                }
                ColumnLayout {
                    spacing: 10
                    StyledLabel { text: "Keyboard Shortcut"; font.weight: Font.DemiBold }
                    // Only what this session's keyboard watch hears (KDE Plasma's shortcut brings no space).
                    Repeater {
                        model: view.shell.shortcutLines
                        ShortcutRow {
                            required property var modelData
                            objectName: "shortcutLine"
                            key: modelData.key
                            description: modelData.description
                        }
                    }
                    StyledLabel {
                        objectName: "compositorKeyNote"
                        visible: !!view.shell.roleKeyInCompositor
                        text: "The key is set in your compositor's configuration: the README shows how under \"Wayland\"."
                        foreground: Theme.Secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                    StyledLabel {
                        objectName: "desktopNotice"
                        visible: !!view.shell.desktopNotice
                        text: view.shell.desktopNotice || ""
                        foreground: Theme.Secondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
        }

        CollapsibleCard {
            objectName: "dictionaryCard"
            Layout.fillWidth: true
            title: "Dictionary"
            isExpanded: view.isDictionaryExpanded
            onIsExpandedChanged: view.isDictionaryExpanded = isExpanded
            content: StyledLabel {
                text: "Custom spelling terms for better accuracy. Coming soon."
                foreground: Theme.Secondary
            }
        }

        Item { Layout.preferredHeight: 8 }
    }
}
