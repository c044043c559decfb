import QtQuick
import QtQuick.Controls
import Quillora.Design
import Quillora.App

// The stored summary of the settings a dictation used, and where it was dictated.
Column {
    id: lines

    required property HistoryFeedbackBackend feedback
    property string place

    objectName: "settingsLines"
    spacing: 6
    visible: feedback.settingsSummary.length > 0 || place.length > 0

    Text {
        objectName: "settingsSummary"
        visible: text.length > 0
        width: lines.width
        text: lines.feedback.settingsSummary
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("callout")
        color: QuilloraDesign.secondary
    }

    Row {
        visible: lines.place.length > 0
        spacing: 6
        width: lines.width
        SymbolIcon {
            name: "macwindow"
            width: 13
            height: 13
            anchors.verticalCenter: parent.verticalCenter
            color: QuilloraDesign.secondary
            Accessible.ignored: true
        }
        Text {
            id: placeText
            objectName: "placeLine"
            width: Math.min(implicitWidth, parent.width - 19)
            text: lines.place
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideMiddle
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
            HoverHandler { id: placeHover }
            ToolTip.visible: placeHover.hovered
            ToolTip.text: lines.place
        }
    }
}
