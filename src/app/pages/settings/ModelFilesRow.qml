import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// One set of model files in a card: its status, download with progress and cancel, show in the
// file manager, and delete after a confirmation that names the size.
RowGroup {
    id: group

    property alias files: backend.files
    property alias statusKind: backend.statusKind
    property string title
    property string deleteTitle
    property alias deleteConsequence: backend.deleteConsequence
    readonly property alias backend: backend
    readonly property alias confirmation: confirmation

    ModelFilesRowBackend {
        id: backend
    }

    SettingRow {
        objectName: "modelFilesRow"
        title: group.title
        detail: backend.detail

        Row {
            spacing: 8
            C.ProgressBar {
                objectName: "downloadProgress"
                visible: backend.state === "downloading"
                width: 90
                anchors.verticalCenter: parent.verticalCenter
                from: 0
                to: 1
                value: backend.progress
                Accessible.name: "Download progress"
            }
            PearlButton {
                objectName: "modelCancel"
                visible: backend.state === "downloading"
                text: "Cancel"
                inRow: true
                onClicked: backend.cancel()
            }
            C.BusyIndicator {
                objectName: "modelChecking"
                visible: backend.state === "checking"
                running: visible
                width: 18
                height: 18
                anchors.verticalCenter: parent.verticalCenter
            }
            PearlButton {
                objectName: "modelDownload"
                visible: backend.state === "missing" || backend.state === "failed"
                text: "Download"
                inRow: true
                onClicked: backend.download()
            }
            ModelUpdateControls {
                visible: backend.state === "ready"
                backend: backend
                anchors.verticalCenter: parent.verticalCenter
            }
            PearlButton {
                objectName: "modelShow"
                visible: backend.state === "ready"
                text: "Show in Files"
                inRow: true
                onClicked: backend.showInFiles()
            }
            PearlButton {
                objectName: "modelDelete"
                visible: backend.state === "ready" || backend.state === "failed"
                text: "Delete…"
                inRow: true
                destructive: true
                onClicked: confirmation.open()
            }
        }
    }

    Sheet {
        id: confirmation
        objectName: "deleteConfirmation"
        width: 360
        padding: 20
        contentItem: Column {
            spacing: 12
            Text {
                objectName: "deleteTitle"
                width: confirmation.availableWidth
                text: group.deleteTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("headline")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
            }
            Text {
                objectName: "deleteMessage"
                width: confirmation.availableWidth
                text: backend.deleteMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                PearlButton {
                    objectName: "deleteCancel"
                    text: "Cancel"
                    onClicked: confirmation.close()
                }
                PearlButton {
                    objectName: "deleteConfirm"
                    text: "Delete"
                    primary: true
                    destructive: true
                    onClicked: {
                        confirmation.close()
                        backend.deleteFiles()
                    }
                }
            }
        }
    }
}
