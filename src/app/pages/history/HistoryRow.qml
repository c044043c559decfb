import QtQuick
import Quillora.Design
import Quillora.App

// One row of the Dictations or Recordings list: what was said, then a line of facts.
Item {
    id: row

    required property bool isRecording
    required property string name
    required property string subtitle
    required property string text
    required property bool placeholderShown
    required property string spoken
    required property string time
    required property string length
    required property string app
    required property string language
    required property string project
    required property string status
    property bool showsLanguage: false
    property bool selected: false

    readonly property color foreground: selected ? QuilloraDesign.selectionText : QuilloraDesign.primary
    readonly property color secondaryForeground: selected ? QuilloraDesign.selectionText : QuilloraDesign.secondary

    implicitHeight: content.implicitHeight + 16

    component Fact: Text {
        textFormat: Text.PlainText
        font.pixelSize: QuilloraDesign.textSize("caption")
        color: row.secondaryForeground
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        maximumLineCount: 1
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: (isRecording ? name + ", " + subtitle : spoken) + ", " + time
                     + (isRecording ? ", " + length : (app.length > 0 ? ", " + app : ""))
                     + (showsLanguage && language.length > 0 ? ", " + language : "")
                     + (project.length > 0 ? ", " + qsTr("Project ") + project : "")

    Column {
        id: content
        x: 12
        y: 8
        width: row.width - 24
        spacing: 4

        Text {
            objectName: "rowTitle"
            visible: row.isRecording
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: QuilloraDesign.textSize("body")
            font.weight: Font.Medium
            color: row.foreground
        }
        Text {
            objectName: "rowSubtitle"
            visible: row.isRecording
            width: parent.width
            text: row.subtitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: row.secondaryForeground
        }
        Text {
            id: dictationText
            objectName: "rowText"
            visible: !row.isRecording
            width: parent.width
            // Every dictation row is two lines high, however short its text.
            height: Math.ceil(fontInfo.lineSpacing * 2)
            text: row.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            clip: true
            font.pixelSize: QuilloraDesign.textSize("body")
            color: row.placeholderShown ? row.secondaryForeground : row.foreground
            FontMetrics {
                id: fontInfo
                font: dictationText.font
            }
        }

        Item {
            width: parent.width
            height: Math.max(facts.implicitHeight, badge.implicitHeight)

            Row {
                id: facts
                spacing: 5
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, parent.width - badge.width - 8)
                clip: true

                Fact { objectName: "rowTime"; text: row.time }
                Fact { text: "·"; visible: row.isRecording || row.app.length > 0; Accessible.ignored: true }
                Fact { objectName: "rowLength"; visible: row.isRecording; text: row.length }
                Fact {
                    objectName: "rowApp"
                    visible: !row.isRecording && row.app.length > 0
                    text: row.app
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, 140)
                }
                Fact { text: "·"; visible: languageFact.visible; Accessible.ignored: true }
                Fact {
                    id: languageFact
                    objectName: "rowLanguage"
                    visible: row.showsLanguage && row.language.length > 0
                    text: row.language
                }
                ProjectChip {
                    objectName: "rowProject"
                    visible: row.project.length > 0
                    name: row.project
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            HistoryStatusBadge {
                id: badge
                objectName: "rowStatus"
                status: row.status
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
