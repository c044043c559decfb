import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design

// The vocabulary editor: "Terms" with a live count, and a monospaced text editor. The caller owns
// the text; a new `text` from outside replaces the editor's without moving the cursor, and only
// the user's typing comes back as `edited`.
Column {
    id: section
    property string text
    property string count
    property string label
    signal edited(string text)
    readonly property alias editor: editor
    spacing: 8

    function show(value) {
        if (editor.text === value) return
        const cursor = editor.cursorPosition
        editor.text = value
        editor.cursorPosition = Math.min(cursor, editor.length)
    }
    onTextChanged: show(text)
    Component.onCompleted: show(text)

    Row {
        width: section.width
        spacing: 10
        SectionHeader {
            id: header
            title: "Terms"
        }
        // Cut short in a narrow column; the whole count shows when the pointer rests on it.
        Text {
            objectName: "termsCount"
            anchors.baseline: header.baseline
            width: Math.max(0, parent.width - header.width - parent.spacing)
            text: section.count
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: QuilloraDesign.textSize("caption")
            color: QuilloraDesign.secondary
            HoverHandler {
                id: countHover
            }
            C.ToolTip.visible: countHover.hovered && truncated
            C.ToolTip.text: text
        }
    }
    CardSurface {
        width: section.width
        height: Math.max(110, Math.min(220, editor.implicitHeight + 2))
        C.ScrollView {
            anchors.fill: parent
            C.TextArea {
                id: editor
                objectName: "termsEditor"
                padding: 8
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.family: "monospace"
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.primary
                selectionColor: QuilloraDesign.selection
                selectedTextColor: QuilloraDesign.selectionText
                background: null
                Accessible.name: section.label
                // Only a text that differs from the caller's is the user's; the fill never is.
                onTextChanged: if (text !== section.text) section.edited(text)
            }
        }
        Text {
            objectName: "termsPlaceholder"
            visible: editor.length === 0
            x: 13
            y: 8
            text: "For example:\nDr. Maya Lindqvist\nNorthwind Traders\nanticoagulant"
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
            opacity: 0.6
            Accessible.ignored: true
        }
    }
}
