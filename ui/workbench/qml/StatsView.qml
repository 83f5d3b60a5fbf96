import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quorvel.Look
import Quorvel.Workbench

// The statistics of the speech-to-text results: the number of recordings and, per model, the total cost,
// the mean latency and the ratings.
ScrollView {
    id: view
    required property StatsModel stats

    readonly property color green: Theme.signal(Theme.Green, false)
    readonly property color red: Theme.signal(Theme.Red, false)

    objectName: "statsView"
    contentWidth: availableWidth
    contentHeight: column.implicitHeight
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    component Section: ColumnLayout {
        property alias heading: headingLabel.text
        Layout.fillWidth: true
        spacing: 8
        StyledLabel {
            id: headingLabel
            textStyle: Theme.Headline
        }
    }

    component Line: RowLayout {
        property alias name: nameLabel.text
        Layout.fillWidth: true
        Layout.rightMargin: 14
        StyledLabel {
            id: nameLabel
            Layout.fillWidth: true
            textStyle: Theme.Callout
            elide: Text.ElideRight
        }
    }

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: 20

        StyledLabel {
            objectName: "recordingsText"
            text: view.stats.recordingsText
            textStyle: Theme.Title3
            font.weight: Font.Bold
        }

        Section {
            heading: "Total Cost"
            Repeater {
                model: view.stats.costLines
                Line {
                    required property string modelName
                    required property string valueText
                    required property bool isFree
                    name: modelName
                    StyledLabel {
                        text: valueText
                        textStyle: Theme.Callout
                        monospaced: true
                        color: isFree ? view.green : Theme.foreground(Theme.Primary, false)
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.rightMargin: 14; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.12) }

        Section {
            heading: "Avg Latency"
            Repeater {
                model: view.stats.latencyLines
                Line {
                    required property string modelName
                    required property string valueText
                    name: modelName
                    StyledLabel {
                        text: valueText
                        textStyle: Theme.Callout
                        monospaced: true
                    }
                }
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.rightMargin: 14; implicitHeight: 1; color: Qt.rgba(0, 0, 0, 0.12) }

        Section {
            heading: "STT Ratings"
            StyledLabel {
                objectName: "ratingsHint"
                visible: view.stats.ratedCount === 0
                Layout.fillWidth: true
                text: "Rate results with thumbs up/down to track quality."
                textStyle: Theme.Caption
                foreground: Theme.Secondary
                wrapMode: Text.WordWrap
            }
            StyledLabel {
                visible: view.stats.ratedCount > 0
                text: view.stats.ratedText
                textStyle: Theme.Caption
                foreground: Theme.Secondary
            }
            Repeater {
                model: view.stats.ratedCount > 0 ? view.stats.ratingLines : null
                Line {
                    required property string modelName
                    required property int upCount
                    required property int downCount
                    name: modelName
                    RowLayout {
                        spacing: 8
                        CountLabel {
                            count: upCount
                            symbol: "hand.thumbsup.fill"
                            color: view.green
                            textStyle: Theme.Callout
                        }
                        CountLabel {
                            count: downCount
                            symbol: "hand.thumbsdown.fill"
                            color: view.red
                            textStyle: Theme.Callout
                        }
                    }
                }
            }
        }
    }
}
