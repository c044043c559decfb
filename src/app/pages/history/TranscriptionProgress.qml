import QtQuick
import QtQuick.Templates as T
import Quillora.Design
import Quillora.App

// How far the background transcription of a queued or transcribing recording has come.
Row {
    id: progress

    required property HistoryDetailBackend detail

    objectName: "transcriptionProgress"
    spacing: 10

    Rectangle {
        objectName: "transcriptionProgressBar"
        width: 160
        height: 6
        radius: 3
        anchors.verticalCenter: parent.verticalCenter
        color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, QuilloraDesign.opacity.hairline)
        Accessible.role: Accessible.ProgressBar
        Accessible.name: progress.detail.progressText
        Rectangle {
            width: parent.width * Math.min(1, progress.detail.progressValue / progress.detail.progressTotal)
            height: parent.height
            radius: parent.radius
            color: QuilloraDesign.accent
        }
    }

    Text {
        objectName: "transcriptionProgressText"
        text: progress.detail.progressText
        textFormat: Text.PlainText
        font.pixelSize: QuilloraDesign.textSize("callout")
        color: QuilloraDesign.secondary
        anchors.verticalCenter: parent.verticalCenter
    }

    PearlButton {
        objectName: "transcriptionCancel"
        text: qsTr("Cancel")
        anchors.verticalCenter: parent.verticalCenter
        onClicked: progress.detail.cancelTranscription()
    }
}
