import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// The notices document: the packages and models Quillora is built with and their licences.
Sheet {
    id: sheet
    property alias source: backend.source
    readonly property alias backend: backend

    width: 720
    height: 560
    padding: 0

    AcknowledgementsViewBackend {
        id: backend
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Text {
                objectName: "acknowledgementsTitle"
                text: "Acknowledgements"
                font.pixelSize: QuilloraDesign.textSize("title2")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            PearlButton {
                objectName: "acknowledgementsDone"
                text: "Done"
                primary: true
                onClicked: sheet.close()
            }
        }
        Divider { Layout.fillWidth: true }
        C.ScrollView {
            id: scroll
            objectName: "acknowledgementsScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            C.ScrollBar.vertical.policy: C.ScrollBar.AlwaysOn
            ListView {
                objectName: "noticeBlocks"
                model: backend.blocks
                spacing: 10
                topMargin: 20
                bottomMargin: 20
                leftMargin: 20
                rightMargin: 20
                delegate: Loader {
                    required property var modelData
                    width: ListView.view.width - 40
                    sourceComponent: modelData.kind === "heading" ? heading
                                   : modelData.kind === "subheading" ? subheading
                                   : modelData.kind === "package" ? packageRow
                                   : modelData.kind === "text" ? fenced : paragraph
                    property var block: modelData
                }
            }
        }
    }

    Component {
        id: heading
        Item {
            implicitHeight: header.implicitHeight + 14
            SectionHeader { id: header; y: 14; width: parent.width; title: parent.parent.block.text }
        }
    }
    Component {
        id: subheading
        Text {
            topPadding: 8
            text: parent.block.text
            textFormat: Text.PlainText
            font.pixelSize: QuilloraDesign.textSize("body")
            font.weight: Font.DemiBold
            color: QuilloraDesign.primary
            Accessible.role: Accessible.Heading
        }
    }
    Component {
        id: paragraph
        TextEdit {
            readOnly: true
            selectByMouse: true
            text: parent.block.text
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
    }
    Component {
        id: packageRow
        RowLayout {
            property var block: parent.block
            Text {
                objectName: "noticePackageName"
                text: block.text
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("body")
                font.underline: block.link.length > 0
                color: block.link.length > 0 ? QuilloraDesign.accent : QuilloraDesign.primary
                MouseArea {
                    anchors.fill: parent
                    enabled: block.link.length > 0
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: backend.open(block.link)
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: block.version + " · " + block.license
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
        }
    }
    Component {
        id: fenced
        Rectangle {
            implicitHeight: code.implicitHeight + 24
            radius: 8
            color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.05)
            TextEdit {
                id: code
                x: 12
                y: 12
                width: parent.width - 24
                readOnly: true
                selectByMouse: true
                text: parent.parent.block.text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                font.pixelSize: QuilloraDesign.textSize("caption")
                color: QuilloraDesign.primary
            }
        }
    }
}
