import QtQuick
import QtQuick.Templates as T
import Quillora.Design
import Quillora.App

// The cleaned, changes and original versions of a cleaned dictation, with what Copy copies.
Row {
    id: versions

    required property HistoryDetailBackend detail

    spacing: 10

    Rectangle {
        objectName: "historyVersion"
        implicitWidth: segments.implicitWidth + 4
        implicitHeight: segments.implicitHeight + 4
        width: implicitWidth
        height: implicitHeight
        radius: 7
        anchors.verticalCenter: parent.verticalCenter
        color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, QuilloraDesign.opacity.chip)
        Accessible.role: Accessible.PageTabList
        Accessible.name: qsTr("Version")

        Row {
            id: segments
            x: 2
            y: 2
            Repeater {
                model: [
                    { key: "cleaned", title: qsTr("Cleaned") },
                    { key: "changes", title: qsTr("Changes") },
                    { key: "original", title: qsTr("Original") }
                ]
                delegate: T.Button {
                    id: segment
                    required property var modelData
                    readonly property bool chosen: versions.detail.version === modelData.key
                    objectName: "version-" + modelData.key
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    padding: 0
                    leftPadding: 10
                    rightPadding: 10
                    topPadding: 3
                    bottomPadding: 3
                    text: modelData.title
                    checkable: false
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    Accessible.role: Accessible.PageTab
                    Accessible.name: text
                    Accessible.selected: chosen
                    onClicked: versions.detail.chooseVersion(modelData.key)
                    contentItem: Text {
                        text: segment.text
                        textFormat: Text.PlainText
                        font: segment.font
                        color: QuilloraDesign.primary
                        horizontalAlignment: Text.AlignHCenter
                    }
                    background: Rectangle {
                        radius: 5
                        color: segment.chosen ? QuilloraDesign.elevated : "transparent"
                        border.width: segment.chosen ? 1 : 0
                        border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                              QuilloraDesign.opacity.edge)
                    }
                }
            }
        }
    }

    Text {
        objectName: "versionCaption"
        text: versions.detail.caption
        textFormat: Text.PlainText
        font.pixelSize: QuilloraDesign.textSize("callout")
        color: QuilloraDesign.secondary
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
    }
}
