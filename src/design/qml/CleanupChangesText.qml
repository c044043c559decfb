import QtQuick
import Quillora.Design

// The words cleanup removed (struck out) and added (highlighted), inside the cleaned text. The
// markup is built in C++ with every piece of the transcript escaped.
Text {
    id: changes
    property alias entry: entryText.entry
    readonly property alias entryText: entryText
    objectName: "cleanupChanges"
    text: entryText.cleanupChangesHtml
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    color: QuilloraDesign.primary
    font.pixelSize: QuilloraDesign.textSize("body")
    Accessible.role: Accessible.StaticText
    Accessible.name: entryText.cleanupChangesSpoken

    HistoryEntryText {
        id: entryText
    }
}
