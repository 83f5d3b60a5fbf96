import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Quorvel.Look

// The first run: five cards, one at a time, each left by its own button once its gate is open. The steps,
// gates and texts that change live in the view model (onboarding); this file draws them in the onboarding's
// own warm look.
Item {
    id: view
    objectName: "onboardingView"
    required property QtObject appState
    required property QtObject onboarding

    readonly property color bgTop: Qt.rgba(0.94, 0.88, 0.80, 1)
    readonly property color bgBottom: Qt.rgba(0.90, 0.83, 0.74, 1)
    readonly property color cardBg: Qt.rgba(1, 1, 1, 0.55)
    readonly property color cardBorder: Qt.rgba(1, 1, 1, 0.3)
    readonly property color textPrimary: Qt.rgba(0.18, 0.16, 0.14, 1)
    readonly property color textSecondary: Qt.rgba(0.40, 0.36, 0.32, 1)
    readonly property color textTertiary: Qt.rgba(0.55, 0.50, 0.45, 1)
    readonly property color successGreen: Qt.rgba(0.22, 0.60, 0.35, 1)
    readonly property string roleKey: onboarding.roleKeyName
    // The model step's state, as OnboardingViewModel.ModelState numbers it.
    readonly property bool modelPreparing: onboarding.modelState <= 1
    readonly property bool modelReady: onboarding.modelState === 2
    readonly property bool modelFailed: onboarding.modelState === 3

    Component.onDestruction: onboarding.stopPolling()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: view.bgTop }
            GradientStop { position: 1; color: view.bgBottom }
        }
    }

    // Shared pieces of the cards.
    component StepIcon: Rectangle {
        property string symbol
        implicitWidth: 70
        implicitHeight: 70
        radius: 35
        color: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.15)
        Layout.alignment: Qt.AlignHCenter
        Symbol {
            anchors.centerIn: parent
            name: parent.symbol
            font.pixelSize: 30
            color: Theme.brandGold
        }
    }
    component Title: Text {
        font.family: Theme.sansFamily
        font.pixelSize: 24
        font.bold: true
        color: view.textPrimary
        Layout.alignment: Qt.AlignHCenter
    }
    component Body: Text {
        font.family: Theme.sansFamily
        font.pixelSize: 15
        color: view.textSecondary
        textFormat: Text.StyledText
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.2
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    component Hint: Body {
        font.pixelSize: 13
        color: view.textTertiary
    }
    component SuccessRow: RowLayout {
        spacing: 8
        Layout.alignment: Qt.AlignHCenter
        Symbol {
            name: "checkmark.circle.fill"
            font.pixelSize: 16
            color: view.successGreen
        }
        Text {
            text: "Permission granted"
            font.family: Theme.sansFamily
            font.pixelSize: 16
            font.weight: Font.Medium
            color: view.successGreen
        }
    }
    component Card: Rectangle {
        default property alias content: cardColumn.data
        implicitWidth: cardColumn.implicitWidth + 64
        implicitHeight: cardColumn.implicitHeight + 64
        radius: 16
        color: view.cardBg
        border.width: 1
        border.color: view.cardBorder
        ColumnLayout {
            id: cardColumn
            anchors.centerIn: parent
            width: parent.width - 64
            spacing: 24
        }
    }

    ColumnLayout {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        // The drawn 500, which leaves the cards 452 between their margins.
        width: Math.min(500, parent.width)
        spacing: 0

        // Step dots.
        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 40
            Layout.bottomMargin: 32
            spacing: 8
            Repeater {
                model: view.onboarding.stepCount
                Rectangle {
                    required property int index
                    width: 8
                    height: 8
                    radius: 4
                    color: index < view.onboarding.filledDots ? Theme.brandGold : Qt.rgba(0, 0, 0, 0.12)
                }
            }
        }
        Item { Layout.fillHeight: true }

        Loader {
            id: cardLoader
            objectName: "stepCard"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            sourceComponent: [welcomeCard, accessibilityCard, microphoneCard, modelCard, readyCard][view.onboarding.currentStep]
            // The new card comes in from the trailing side.
            onLoaded: slideIn.restart()
            NumberAnimation {
                id: slideIn
                target: cardLoader.item
                property: "x"
                from: 60
                to: 0
                duration: 300
                easing.type: Easing.InOutQuad
            }
        }
        Item { Layout.fillHeight: true }
    }

    Component {
        id: welcomeCard
        Card {
            Item {
                implicitWidth: 80
                implicitHeight: 80
                Layout.alignment: Qt.AlignHCenter
                DropShadow {
                    visible: GraphicsInfo.api !== GraphicsInfo.Software
                    anchors.fill: welcomeDisc
                    source: welcomeDisc
                    cached: true
                    verticalOffset: 4
                    radius: 12
                    samples: 25
                    color: Qt.rgba(Theme.brandGold.r, Theme.brandGold.g, Theme.brandGold.b, 0.3)
                }
                GoldDisc {
                    id: welcomeDisc
                    anchors.fill: parent
                }
                Symbol {
                    anchors.centerIn: parent
                    name: "mic.fill"
                    font.pixelSize: 32
                    color: "white"
                }
            }
            Title {
                text: "Welcome to Quorvel"
                font.pixelSize: 28
            }
            Body {
                font.pixelSize: 16
                text: Theme.markup("Press **" + view.roleKey + "** to start dictating from any app.\nRelease to transcribe and paste.")
            }
            PrimaryButton {
                objectName: "getStarted"
                text: "Get Started"
                Layout.topMargin: 8
                onClicked: view.onboarding.getStarted()
            }
        }
    }

    Component {
        id: accessibilityCard
        Card {
            Component.onCompleted: view.onboarding.accessibilityAppeared()
            StepIcon { symbol: "hand.raised.fill" }
            Title { text: "Accessibility Permission" }
            Body {
                text: Theme.markup("Quorvel needs access to the keyboard to detect\nthe **" + view.roleKey
                                   + "** key globally — even when other apps are active.")
            }
            SuccessRow { visible: view.onboarding.accessibilityGranted }
            PrimaryButton {
                visible: view.onboarding.accessibilityGranted
                text: "Continue"
                onClicked: view.onboarding.continueFromAccessibility()
            }
            PrimaryButton {
                visible: !view.onboarding.accessibilityGranted
                text: "Show Me How"
                onClicked: view.onboarding.openAccessibilitySettings()
            }
            Hint {
                visible: !view.onboarding.accessibilityGranted && !view.onboarding.showAccessibilityHelp
                text: Theme.markup("Quorvel listens for **" + view.roleKey + "** in an X11 session.\nThis card turns green by itself once it can.")
            }
            Hint {
                objectName: "accessibilityHelp"
                visible: !view.onboarding.accessibilityGranted && view.onboarding.showAccessibilityHelp
                horizontalAlignment: Text.AlignLeft
                text: Theme.markup(Theme.breakPaths(view.onboarding.accessibilityHelp))
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: microphoneCard
        Card {
            Component.onCompleted: view.onboarding.microphoneAppeared()
            StepIcon { symbol: "mic.fill" }
            Title { text: "Microphone Permission" }
            Body { text: Theme.markup("Quorvel needs your microphone to\nrecord dictation.") }
            SuccessRow { visible: view.onboarding.microphoneGranted }
            PrimaryButton {
                visible: view.onboarding.microphoneGranted
                text: "Continue"
                onClicked: view.onboarding.continueFromMicrophone()
            }
            ColumnLayout {
                visible: view.onboarding.microphoneMissing
                spacing: 6
                Layout.alignment: Qt.AlignHCenter
                Body {
                    text: "<b>No microphone found</b>"
                    font.pixelSize: 14
                }
                Hint { text: view.onboarding.microphoneHelp }
            }
            PrimaryButton {
                visible: !view.onboarding.microphoneGranted
                text: "Allow Microphone"
                onClicked: view.onboarding.requestMicrophone()
            }
        }
    }

    Component {
        id: modelCard
        Card {
            StepIcon { symbol: "arrow.down.circle.fill" }
            Title { text: "Setting Up Offline Mode" }
            Body {
                objectName: "modelCardBody"
                text: Theme.markup(view.onboarding.modelCardBody)
            }
            SuccessRow { visible: view.modelReady }
            PrimaryButton {
                visible: view.modelReady
                text: "Continue"
                onClicked: view.onboarding.continueFromModel()
            }
            ColumnLayout {
                visible: view.modelPreparing
                spacing: 12
                Layout.alignment: Qt.AlignHCenter
                ProgressBar {
                    objectName: "downloadBar"
                    implicitWidth: 250
                    Layout.alignment: Qt.AlignHCenter
                    // Busy again once the download has nothing more to show but the start-up still runs.
                    indeterminate: !view.onboarding.downloadSizeKnown || view.onboarding.finishingCue !== ""
                    value: view.onboarding.downloadFraction
                    palette.dark: Theme.brandGold
                    palette.midlight: Qt.rgba(0, 0, 0, 0.08)
                }
                Hint {
                    objectName: "downloadLabel"
                    text: view.onboarding.finishingCue !== "" ? view.onboarding.finishingCue
                        : view.onboarding.downloadSizeKnown ? view.onboarding.downloadLabel : "~30 seconds on fast Wi-Fi"
                }
            }
            ColumnLayout {
                visible: view.modelFailed
                spacing: 12
                Layout.fillWidth: true
                RowLayout {
                    spacing: 6
                    Layout.alignment: Qt.AlignHCenter
                    Symbol {
                        name: "exclamationmark.triangle"
                        font.pixelSize: 16
                        color: Theme.signal(Theme.Orange, false)
                    }
                    Text {
                        text: "The speech model is not ready"
                        font.family: Theme.sansFamily
                        font.pixelSize: 15
                        font.weight: Font.DemiBold
                        color: view.textPrimary
                    }
                }
                Hint {
                    objectName: "modelError"
                    text: Theme.breakPaths(view.onboarding.modelError)
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    spacing: 12
                    Layout.alignment: Qt.AlignHCenter
                    PrimaryButton {
                        objectName: "tryAgain"
                        text: "Try Again"
                        onClicked: view.onboarding.retryModel()
                    }
                    // The way on without the model: the windows then say it is missing, with the retry.
                    PrimaryButton {
                        objectName: "continueWithoutModel"
                        secondary: true
                        text: "Continue"
                        onClicked: view.onboarding.continueFromModel()
                    }
                }
            }
        }
    }

    Component {
        id: readyCard
        Card {
            Rectangle {
                implicitWidth: 80
                implicitHeight: 80
                radius: 40
                color: Qt.rgba(view.successGreen.r, view.successGreen.g, view.successGreen.b, 0.12)
                Layout.alignment: Qt.AlignHCenter
                Symbol {
                    anchors.centerIn: parent
                    name: "checkmark"
                    font.pixelSize: 36
                    font.bold: true
                    color: view.successGreen
                }
            }
            Title {
                text: "You're All Set!"
                font.pixelSize: 28
            }
            ColumnLayout {
                spacing: 12
                Layout.fillWidth: true
                Repeater {
                    model: [
                        { symbol: "globe", text: "Hold **" + view.roleKey + "** to dictate, release to paste" },
                        { symbol: "hand.tap", text: "Tap **" + view.roleKey + "** for toggle mode with floating widget" },
                        { symbol: "sparkles", text: "Sign in for Enhanced mode — better accuracy with AI cleanup" }
                    ]
                    RowLayout {
                        required property var modelData
                        spacing: 12
                        Layout.fillWidth: true
                        Layout.leftMargin: 32
                        Layout.rightMargin: 32
                        Symbol {
                            name: modelData.symbol
                            font.pixelSize: 16
                            color: Theme.brandGold
                            Layout.preferredWidth: 24
                        }
                        Text {
                            text: Theme.markup(modelData.text)
                            textFormat: Text.StyledText
                            font.family: Theme.sansFamily
                            font.pixelSize: 14
                            color: view.textSecondary
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
            PrimaryButton {
                objectName: "startUsing"
                text: "Start Using Quorvel"
                Layout.topMargin: 8
                onClicked: view.onboarding.complete()
            }
        }
    }
}
