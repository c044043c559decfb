import QtQuick
import QtQuick.Controls
import Quillora.Design
import Quillora.App

// Queue a recording for a new background transcription from the start, as it was or in one of the
// user's languages.
Row {
    id: controls

    required property HistoryDetailBackend detail
    property bool enabled: detail.canRetry

    spacing: 10

    HistoryActionButton {
        objectName: "transcribeAgain"
        symbol: "arrow.clockwise"
        text: qsTr("Transcribe Again")
        enabled: controls.enabled
        anchors.verticalCenter: parent.verticalCenter
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Transcribe the recording again from the start")
        ToolTip.delay: 600
        onClicked: controls.detail.transcribeAgain(-1)
    }

    HistoryMenuButton {
        id: languages
        objectName: "transcribeAgainIn"
        visible: controls.detail.languageNames.length >= 2
        enabled: controls.enabled
        text: qsTr("Transcribe Again in…")
        tooltip: qsTr("Transcribe the recording again in one language")
        anchors.verticalCenter: parent.verticalCenter

        Instantiator {
            model: controls.detail.languageNames
            delegate: HistoryMenuItem {
                required property string modelData
                required property int index
                objectName: "transcribeAgainIn-" + index
                text: modelData
                onTriggered: controls.detail.transcribeAgain(index)
            }
            onObjectAdded: (index, object) => languages.menu.insertItem(index, object)
            onObjectRemoved: (index, object) => languages.menu.removeItem(object)
        }
    }
}
