import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look

// The main view once onboarding is done: the time-of-day background, the sidebar with the tabs and the
// sun dial, and the detail area with the selected tab under its title and the account button. The palette
// (and with it the day phase of every card below) follows the hour shown. Its first appearance starts
// the one-time set-up.
Pane {
    id: view
    required property QtObject appState
    required property QtObject shell
    readonly property QtObject timeOfDay: shell.timeOfDay
    readonly property bool isDarkPhase: timeOfDay.isDarkPhase
    readonly property var tabs: [
        { title: "Dictations", icon: "text.bubble" },
        { title: "Recordings", icon: "waveform" },
        { title: "Bookmarks", icon: "bookmark" },
    ]
    property string selectedTab: "Dictations"
    readonly property bool signedIn: appState.supabase.isSignedIn

    Component.onCompleted: shell.setUpOnce()

    palette: Palettes.of(isDarkPhase)
    padding: 0
    background: TimeOfDayBackground { timeOfDay: view.timeOfDay }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar
        Rectangle {
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            color: Qt.rgba(1, 1, 1, view.isDarkPhase ? 0.08 : 0.35)

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.topMargin: 16
                    Layout.bottomMargin: 20
                    id: titleBar
                    implicitHeight: titleRow.implicitHeight + 12
                    color: "transparent"
                    // From the top leading to the bottom trailing corner, with lines of equal colour along
                    // the other diagonal, whatever the row's proportions.
                    Shape {
                        anchors.fill: parent
                        layer.enabled: true
                        layer.samples: 4
                        readonly property real w: titleBar.width
                        readonly property real h: titleBar.height
                        readonly property real scale: 2 * w * h / Math.max(1, w * w + h * h)
                        ShapePath {
                            strokeWidth: -1
                            strokeColor: "transparent"
                            fillGradient: LinearGradient {
                                x1: 0; y1: 0
                                x2: parent.scale * parent.h; y2: parent.scale * parent.w
                                GradientStop { position: 0; color: Qt.rgba(0.49, 0.77, 0.88, 1) }
                                GradientStop { position: 1; color: Qt.rgba(0.74, 0.89, 0.95, 1) }
                            }
                            startX: 8; startY: 0
                            PathLine { x: titleBar.width - 8; y: 0 }
                            PathArc { x: titleBar.width; y: 8; radiusX: 8; radiusY: 8 }
                            PathLine { x: titleBar.width; y: titleBar.height - 8 }
                            PathArc { x: titleBar.width - 8; y: titleBar.height; radiusX: 8; radiusY: 8 }
                            PathLine { x: 8; y: titleBar.height }
                            PathArc { x: 0; y: titleBar.height - 8; radiusX: 8; radiusY: 8 }
                            PathLine { x: 0; y: 8 }
                            PathArc { x: 8; y: 0; radiusX: 8; radiusY: 8 }
                        }
                    }
                    Row {
                        id: titleRow
                        anchors.left: parent.left
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        GoldDisc {
                            width: 22
                            height: 22
                            endRadius: 12
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Quorvel"
                            font.family: Theme.sansFamily
                            font.pixelSize: 13
                            font.bold: true
                            color: "white"
                            // The row's light blue alone leaves white hard to read: a soft deep-blue halo
                            // round the letters (room for it in the padding), or a hard outline where Qt
                            // Quick's software backend has no shader effects.
                            padding: 3
                            style: GraphicsInfo.api === GraphicsInfo.Software ? Text.Outline : Text.Normal
                            styleColor: Theme.titleOutline
                            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                            layer.effect: Effects.Glow {
                                radius: 3
                                samples: 7
                                spread: 0.5
                                color: Theme.titleOutline
                            }
                        }
                    }
                }

                Repeater {
                    model: view.tabs
                    SidebarButton {
                        required property var modelData
                        objectName: "tab-" + modelData.title
                        text: modelData.title
                        iconName: modelData.icon
                        isSelected: view.selectedTab === modelData.title
                        onClicked: view.selectedTab = modelData.title
                        Layout.fillWidth: true
                        Layout.leftMargin: 8
                        Layout.rightMargin: 8
                        Layout.bottomMargin: 2
                    }
                }

                Item { Layout.fillHeight: true }

                SunDial {
                    timeOfDay: view.timeOfDay
                    dialSize: 120
                    sunSize: 24
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 16
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            readonly property color ink: Theme.foreground(Theme.Primary, view.isDarkPhase)
            color: Qt.rgba(ink.r, ink.g, ink.b, 0.06)
        }

        // Detail area
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 32
                Layout.rightMargin: 32
                Layout.topMargin: 28
                Layout.bottomMargin: 16
                StyledLabel {
                    objectName: "tabTitle"
                    text: view.selectedTab
                    textStyle: Theme.LargeTitle
                    font.weight: Font.Bold
                    Layout.fillWidth: true
                }
                // Without a tray host, the tray window opens from here.
                AbstractButton {
                    objectName: "trayWindowButton"
                    visible: !view.shell.trayAvailable
                    implicitWidth: 28
                    implicitHeight: 28
                    onClicked: view.shell.openMenuBarWindow()
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Status and recent dictations"
                    contentItem: Symbol {
                        name: "mic.fill"
                        font.pixelSize: 18
                        color: Theme.foreground(Theme.Secondary, view.isDarkPhase)
                    }
                    Connections {
                        target: view.Window.window
                        function onActiveChanged() { view.shell.refreshTrayAvailability() }
                    }
                }
                AbstractButton {
                    id: accountButton
                    objectName: "accountButton"
                    implicitWidth: 28
                    implicitHeight: 28
                    onClicked: accountPopover.visible ? accountPopover.close() : accountPopover.open()
                    contentItem: Symbol {
                        name: view.signedIn ? "person.crop.circle.fill" : "person.crop.circle"
                        font.pixelSize: 20
                        color: view.signedIn ? Theme.brandGold : Theme.foreground(Theme.Secondary, view.isDarkPhase)
                    }

                    Popup {
                        id: accountPopover
                        objectName: "accountPopover"
                        y: accountButton.height + 6
                        x: accountButton.width - width
                        // 340 wide, or as wide as the sign-in form needs.
                        width: Math.max(340, accountContent.item ? accountContent.item.implicitWidth : 0) + 8
                        padding: 4
                        // A press on the account button itself toggles; elsewhere closes.
                        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                        palette: Palettes.of(view.isDarkPhase)
                        background: Rectangle {
                            radius: 14
                            color: Theme.windowColor(view.isDarkPhase)
                            border.color: Qt.rgba(0, 0, 0, 0.12)
                        }
                        // A new card each time the popover opens: fields empty, sign-in mode.
                        contentItem: Loader {
                            id: accountContent
                            active: accountPopover.visible
                            sourceComponent: AccountCard { appState: view.appState }
                        }
                    }
                }
            }

            Loader {
                objectName: "tabBody"
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: view.selectedTab === "Dictations" ? dictations
                               : view.selectedTab === "Recordings" ? recordings : bookmarks
            }
        }
    }

    Component {
        id: dictations
        DictationsView { appState: view.appState; shell: view.shell }
    }
    Component {
        id: recordings
        RecordingsView { appState: view.appState; shell: view.shell; backdrop: view.background }
    }
    Component {
        id: bookmarks
        PlaceholderFeatureView {
            title: "Bookmarks"
            icon: "bookmark"
            subtitle: "Save and recall anything.\nComing soon."
        }
    }
}
