import QtQuick
import Quillora.Design

// The entry texts of the history detail: cleanup's changes and the timed lines of a recording.
Rectangle {
    id: gallery
    width: 640
    height: 560
    color: QuilloraDesign.canvas

    property alias cleanedEntry: changes.entry
    property alias markupEntry: markup.entry
    property alias recordingEntry: lines.entry

    Column {
        objectName: "entryTextsColumn"
        x: QuilloraDesign.pageInset
        y: QuilloraDesign.pageInset
        width: gallery.width - 2 * QuilloraDesign.pageInset
        spacing: 12

        SectionHeader { title: "Cleanup changes" }
        CleanupChangesText { id: changes; objectName: "changesExample"; width: parent.width }
        CleanupChangesText { id: markup; objectName: "changesMarkup"; width: parent.width }
        SectionHeader { title: "Segment lines" }
        SegmentLines { id: lines; width: parent.width }
    }
}
