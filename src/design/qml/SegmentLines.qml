import QtQuick
import Quillora.Design

// The timed lines of a long recording, all laid out at once; a long body is drawn a screenful at a
// time by a list of TranscriptLine over TranscriptPieces instead.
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
        TranscriptLine {
            width: lines.width
        }
    }
}
