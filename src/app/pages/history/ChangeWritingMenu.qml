import QtQuick
import Quillora.Design
import Quillora.App

// Transcribes the saved recording again with another writing style; the style the dictation
// already used is disabled.
HistoryMenuButton {
    id: button

    required property HistoryFeedbackBackend feedback

    objectName: "changeWritingMenu"
    text: qsTr("Change Writing Style")
    tooltip: qsTr("Transcribe the saved recording again with another writing style")

    Instantiator {
        model: button.feedback.writingItems
        delegate: HistoryMenuItem {
            required property var modelData
            required property int index
            objectName: "writing-" + index
            text: modelData.name
            symbol: modelData.symbol
            enabled: modelData.enabled
            onTriggered: button.feedback.chooseWriting(index)
        }
        onObjectAdded: (index, object) => button.menu.insertItem(index, object)
        onObjectRemoved: (index, object) => button.menu.removeItem(object)
    }
}
