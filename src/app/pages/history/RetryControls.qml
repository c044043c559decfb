import QtQuick
import QtQuick.Controls
import Quillora.Design
import Quillora.App

// Retry a dictation from its saved recording: as it was, in one of the user's languages, or with
// another writing style.
Row {
    id: controls

    required property HistoryDetailBackend detail
    required property HistoryFeedbackBackend feedback
    property bool enabled: detail.canRetry

    spacing: 10

    HistoryActionButton {
        objectName: "historyRetry"
        symbol: "arrow.clockwise"
        text: qsTr("Retry")
        enabled: controls.enabled
        anchors.verticalCenter: parent.verticalCenter
        Accessible.name: qsTr("Retry transcription")
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Transcribe the saved recording again")
        ToolTip.delay: 600
        onClicked: controls.detail.retry(-1)
    }

    HistoryMenuButton {
        id: languages
        objectName: "retryIn"
        visible: controls.detail.languageNames.length >= 2
        enabled: controls.enabled
        text: qsTr("Retry in…")
        tooltip: qsTr("Transcribe the saved recording again in one language")
        anchors.verticalCenter: parent.verticalCenter

        Instantiator {
            model: controls.detail.languageNames
            delegate: HistoryMenuItem {
                required property string modelData
                required property int index
                objectName: "retryIn-" + index
                text: modelData
                onTriggered: controls.detail.retry(index)
            }
            onObjectAdded: (index, object) => languages.menu.insertItem(index, object)
            onObjectRemoved: (index, object) => languages.menu.removeItem(object)
        }
    }

    ChangeWritingMenu {
        feedback: controls.feedback
        enabled: controls.enabled
        anchors.verticalCenter: parent.verticalCenter
    }
}
