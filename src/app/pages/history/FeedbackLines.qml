import QtQuick
import Quillora.Design
import Quillora.App

// What happened to a dictation afterwards, and the terms learned from it, each with "Undo".
Column {
    id: lines

    required property HistoryFeedbackBackend feedback

    objectName: "feedbackLines"
    spacing: 6
    visible: feedback.feedbackLines.length > 0 || feedback.learnedTerms.length > 0

    Repeater {
        model: lines.feedback.feedbackLines
        delegate: Row {
            required property string modelData
            spacing: 6
            width: lines.width
            SymbolIcon {
                name: "arrow.uturn.backward"
                width: 13
                height: 13
                y: 2
                color: QuilloraDesign.secondary
                Accessible.ignored: true
            }
            Text {
                objectName: "feedbackLine"
                width: parent.width - 19
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
        }
    }

    Repeater {
        model: lines.feedback.learnedTerms
        delegate: Row {
            required property var modelData
            required property int index
            spacing: 8
            Row {
                spacing: 6
                anchors.verticalCenter: parent.verticalCenter
                SymbolIcon {
                    name: "text.badge.plus"
                    width: 13
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter
                    color: QuilloraDesign.secondary
                    Accessible.ignored: true
                }
                Text {
                    objectName: "learnedLine"
                    text: modelData.label
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
            }
            InlineAction {
                objectName: "undoLearning-" + index
                text: qsTr("Undo")
                anchors.verticalCenter: parent.verticalCenter
                Accessible.name: modelData.undoLabel
                onClicked: lines.feedback.undo(index)
            }
        }
    }
}
