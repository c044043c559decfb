import QtQuick
import Quillora.Design

// The timed lines of a long recording: the start, then the text or a dash for silence, the two
// on one first baseline. Each line reads as one element.
Column {
    id: lines
    property alias entry: lineModel.entry
    readonly property alias model: lineModel
    objectName: "historyTranscript"
    width: parent ? parent.width : implicitWidth
    spacing: 8

    SegmentLinesModel {
        id: lineModel
    }

    Repeater {
        model: lineModel
        Item {
            id: line
            required property string start
            required property string text
            required property bool empty
            required property string accessibleLabel
            objectName: "segmentLine"
            width: lines.width
            height: Math.max(startText.y + startText.height, lineText.height)
            Accessible.role: Accessible.StaticText
            Accessible.name: accessibleLabel

            Text {
                id: startText
                objectName: "segmentStart"
                width: 44
                y: lineText.y + lineText.baselineOffset - baselineOffset
                horizontalAlignment: Text.AlignRight
                text: line.start
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
                Accessible.ignored: true
            }
            TextEdit {
                id: lineText
                objectName: "segmentText"
                x: startText.width + 10
                width: line.width - x
                text: line.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: QuilloraDesign.textSize("title3")
                color: line.empty ? QuilloraDesign.secondary : QuilloraDesign.primary
                selectionColor: QuilloraDesign.selection
                selectedTextColor: QuilloraDesign.selectionText
                Accessible.ignored: true
                onTextChanged: lineModel.spaceLines(textDocument, 6)
                Component.onCompleted: lineModel.spaceLines(textDocument, 6)
            }
        }
    }
}
