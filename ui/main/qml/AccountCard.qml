import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Main
import Quorvel.Look

// The account popover: e-mail and password sign-in or sign-up while signed out; the address, the credit
// balance, "Sign Out" and buying credits while signed in.
FrostedCard {
    id: card
    required property QtObject appState
    readonly property bool isDark: Theme.isDarkColor(palette.window)

    AccountCardModel {
        id: account
        objectName: "accountModel"
        appState: card.appState
    }

    ColumnLayout {
        width: card.availableWidth
        spacing: 12

        StyledLabel { text: "Account"; font.weight: Font.DemiBold }

        // Signed out
        ColumnLayout {
            visible: !account.isSignedIn
            spacing: 10
            Layout.fillWidth: true
            // The address on a line of its own, the password and the button below it: the form fits the
            // card's 340.
            TextField {
                id: emailField
                objectName: "emailField"
                placeholderText: "Email"
                text: account.email
                onTextEdited: account.email = text
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                font.family: Theme.sansFamily
                font.pixelSize: Theme.pixelSize(Theme.Body)
                // Room for a 32-character address.
                Layout.minimumWidth: addressWidth.advanceWidth + leftPadding + rightPadding
                Layout.fillWidth: true
                TextMetrics {
                    id: addressWidth
                    font: emailField.font
                    text: "firstname.lastname@example.co.uk"
                }
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                TextField {
                    id: passwordField
                    objectName: "passwordField"
                    placeholderText: "Password"
                    text: account.password
                    onTextEdited: account.password = text
                    echoMode: TextInput.Password
                    // Dots of the text's own size, not the font's large circle.
                    passwordCharacter: "\u2022"
                    font.family: Theme.sansFamily
                    font.pixelSize: Theme.pixelSize(Theme.Body)
                    // Room for a dozen dots, the first one whole.
                    Layout.minimumWidth: passwordWidth.advanceWidth + leftPadding + rightPadding
                    Layout.fillWidth: true
                    TextMetrics {
                        id: passwordWidth
                        font: passwordField.font
                        text: passwordField.passwordCharacter.repeat(12)
                    }
                }
                Button {
                    objectName: "submitButton"
                    text: account.submitTitle
                    enabled: account.canSubmit
                    highlighted: true
                    // Prominent: the accent behind white text.
                    palette.dark: Theme.brandGold
                    opacity: enabled ? 1 : 0.45
                    font.pixelSize: Theme.pixelSize(Theme.Callout)
                    onClicked: account.submit()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                StyledLabel {
                    objectName: "accountError"
                    visible: account.errorMessage !== ""
                    text: account.errorMessage
                    color: Theme.signal(Theme.Red, card.isDark)
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Item { Layout.fillWidth: account.errorMessage === "" }
                AbstractButton {
                    objectName: "modeLink"
                    onClicked: account.toggleMode()
                    contentItem: StyledLabel { text: account.modeLinkTitle; foreground: Theme.Secondary }
                }
            }
        }

        // Signed in
        Loader {
            active: account.isSignedIn
            visible: active
            Layout.fillWidth: true
            // Each showing of the signed-in content refreshes the balance.
            onLoaded: account.refreshBalance()
            sourceComponent: ColumnLayout {
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 4
                        Layout.fillWidth: true
                        StyledLabel {
                            objectName: "userEmail"
                            visible: account.userEmail !== ""
                            text: account.userEmail
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        StyledLabel {
                            objectName: "creditsLine"
                            visible: account.creditsLine !== ""
                            text: account.creditsLine
                            foreground: Theme.Secondary
                            color: account.creditsLow ? Theme.signal(Theme.Red, card.isDark)
                                                      : Theme.foreground(Theme.Secondary, card.isDark)
                        }
                        StyledLabel {
                            visible: account.showsNoCredits
                            text: "No credits — cleanup disabled"
                            color: Theme.signal(Theme.Red, card.isDark)
                        }
                    }
                    Button {
                        objectName: "signOutButton"
                        text: "Sign Out"
                        font.pixelSize: Theme.pixelSize(Theme.Callout)
                        onClicked: account.signOut()
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.foreground(Theme.Tertiary, card.isDark)
                    opacity: 0.3
                }
                ColumnLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    StyledLabel { text: "Buy Credits"; font.weight: Font.DemiBold }
                    RowLayout {
                        spacing: 8
                        ComboBox {
                            objectName: "amountPicker"
                            model: account.creditAmounts
                            displayText: account.amountLabel(account.selectedAmount)
                            currentIndex: account.creditAmounts.indexOf(account.selectedAmount)
                            onActivated: index => account.selectedAmount = account.creditAmounts[index]
                            delegate: ItemDelegate {
                                required property var modelData
                                width: parent ? parent.width : implicitWidth
                                text: account.amountLabel(modelData)
                            }
                            font.pixelSize: Theme.pixelSize(Theme.Body)
                            Layout.preferredWidth: 110
                        }
                        Button {
                            objectName: "buyButton"
                            enabled: !account.isPurchasing
                            highlighted: true
                            palette.dark: Theme.brandGold
                            onClicked: account.buyCredits()
                            Layout.preferredWidth: 60
                            contentItem: Item {
                                implicitHeight: buyText.implicitHeight
                                Label {
                                    id: buyText
                                    anchors.centerIn: parent
                                    visible: !account.isPurchasing
                                    text: "Buy"
                                    color: "white"
                                    font.pixelSize: Theme.pixelSize(Theme.Callout)
                                }
                                BusyIndicator {
                                    anchors.centerIn: parent
                                    visible: account.isPurchasing
                                    running: visible
                                    width: 16
                                    height: 16
                                }
                            }
                        }
                    }
                    StyledLabel {
                        objectName: "purchaseError"
                        visible: account.purchaseError !== ""
                        text: account.purchaseError
                        color: Theme.signal(Theme.Red, card.isDark)
                    }
                    StyledLabel {
                        objectName: "purchaseNote"
                        visible: account.showPurchaseSuccess
                        text: "Payment page opened in your browser"
                        color: Theme.signal(Theme.Green, card.isDark)
                    }
                }
            }
        }
    }
}
