import QtQuick
import Quillora.Design

// The timed lines of a long recording: the start, then the text or a dash for silence.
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
        Row {
            id: line
            required property string start
            required property string text
            required property bool empty
            required property string accessibleLabel
            width: lines.width
            spacing: 10
            Accessible.role: Accessible.StaticText
            Accessible.name: accessibleLabel

            Text {
                width: 44
                horizontalAlignment: Text.AlignRight
                text: line.start
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
                anchors.baseline: lineText.baseline
                Accessible.ignored: true
            }
            TextEdit {
                id: lineText
                width: line.width - 54
                text: line.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: QuilloraDesign.textSize("title3")
                color: line.empty ? QuilloraDesign.secondary : QuilloraDesign.primary
                Accessible.ignored: true
            }
        }
    }
}
