import QtQuick
import QtQuick.Layouts
import Quorvel.Look

// A folder notice (FolderNoticeModel) above whatever the window shows, until dismissed. Its parts are named
// after it: "<name>Title", "<name>Text", "<name>Dismiss".
Loader {
    id: loader

    required property QtObject notice
    required property string name

    objectName: name
    active: !!notice && notice.shown
    visible: active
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
                    objectName: loader.name + "Title"
                    text: loader.notice.title
                    textStyle: Theme.Headline
                    color: Qt.rgba(0.18, 0.16, 0.14, 1)
                    Layout.fillWidth: true
                }
                StyledLabel {
                    objectName: loader.name + "Text"
                    text: Theme.breakPaths(loader.notice.text)
                    textStyle: Theme.Callout
                    color: Qt.rgba(0.30, 0.26, 0.22, 1)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            PrimaryButton {
                objectName: loader.name + "Dismiss"
                text: "OK"
                compact: true
                Layout.alignment: Qt.AlignVCenter
                onClicked: loader.notice.dismiss()
            }
        }
    }
}
