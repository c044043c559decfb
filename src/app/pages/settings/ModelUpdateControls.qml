import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// "Update", or the update's progress and "Cancel", beside a model whose files are ready.
Row {
    id: controls
    required property ModelFilesRowBackend backend
    spacing: 8

    C.ProgressBar {
        objectName: "updateProgress"
        visible: controls.backend.update === "downloading"
        width: 90
        anchors.verticalCenter: parent.verticalCenter
        from: 0
        to: 1
        value: controls.backend.updateProgress
        Accessible.name: "Update progress"
    }
    PearlButton {
        objectName: "updateCancel"
        visible: controls.backend.update === "downloading"
        text: "Cancel"
        inRow: true
        onClicked: controls.backend.cancel()
    }
    PearlButton {
        objectName: "updateButton"
        visible: controls.backend.update === "failed" || controls.backend.update === "available"
        text: "Update"
        inRow: true
        onClicked: controls.backend.download()
    }
}
