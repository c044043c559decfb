import QtQuick
import Quillora.Design

// One line of a transcript body: a timed line of a recording (its start, then the text or a dash
// for silence, the two on one first baseline) or a piece of a long text, plain or with its cleanup
// changes marked. Each line reads as one element.
Item {
    id: line
    required property string start
    required property string text
    required property bool empty
    required property bool rich
    required property string accessibleLabel
    readonly property bool timed: start.length > 0
    objectName: timed ? "segmentLine" : "transcriptPiece"
    height: Math.max(startText.visible ? startText.y + startText.height : 0, lineText.height)
    Accessible.role: Accessible.StaticText
    Accessible.name: accessibleLabel

    Text {
        id: startText
        objectName: "segmentStart"
        visible: line.timed
        // Starts past 100 minutes carry hours and need more room than the 44 of a minute count.
        width: line.start.split(":").length > 2 ? Math.max(44, implicitWidth) : 44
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
        objectName: line.timed ? "segmentText" : "pieceText"
        x: line.timed ? startText.width + 10 : 0
        width: line.width - x
        text: line.text
        // Marked-up changes are built in C++ with every piece of the transcript escaped.
        textFormat: line.rich ? TextEdit.RichText : TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.pixelSize: QuilloraDesign.textSize("title3")
        color: line.empty ? QuilloraDesign.secondary : QuilloraDesign.primary
        selectionColor: QuilloraDesign.selection
        selectedTextColor: QuilloraDesign.selectionText
        Accessible.ignored: true
        onTextChanged: QuilloraDesign.spaceLines(textDocument, 6)
        Component.onCompleted: QuilloraDesign.spaceLines(textDocument, 6)
    }
}
