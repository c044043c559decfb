import QtQuick
import Quillora.Design

// "Learned from your edits": the terms the learner added, each with where it came from, a New
// badge until seen, and Remove. Shows nothing without learned terms.
Column {
    id: rows
    property var model: []
    signal removed(int index)
    visible: model.length > 0
    spacing: 6

    Text {
        text: "Learned from your edits"
        font.pixelSize: QuilloraDesign.textSize("caption")
        font.weight: Font.DemiBold
        color: QuilloraDesign.secondary
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Repeater {
        model: rows.model
        Item {
            id: row
            required property var modelData
            width: rows.width
            implicitHeight: termText.implicitHeight
            Row {
                spacing: 8
                Text {
                    id: termText
                    text: row.modelData.text
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                }
                Text {
                    objectName: "learnedCaption"
                    anchors.baseline: termText.baseline
                    width: Math.min(implicitWidth, rows.width - termText.width - removeButton.width - 80)
                    text: row.modelData.caption
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                }
                Text {
                    visible: row.modelData.isNew
                    anchors.baseline: termText.baseline
                    text: "New"
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    font.weight: Font.DemiBold
                    color: QuilloraDesign.selectionText
                }
            }
            InlineAction {
                id: removeButton
                objectName: "removeLearned"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Remove"
                destructive: true
                Accessible.name: row.modelData.removeLabel
                onClicked: rows.removed(row.modelData.index)
            }
        }
    }
}
