import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The local language model in one row while it isn't allowed, else two: its files with their
// controls, and whether it stays in memory. The host provides the surrounding group.
Column {
    id: settings
    property alias privacy: backend.privacy
    property alias files: filesBackend.files
    property alias inUse: backend.inUse
    readonly property alias backend: backend
    readonly property alias filesBackend: filesBackend
    width: parent ? parent.width : implicitWidth

    LanguageModelSettingsBackend {
        id: backend
    }
    ModelFilesRowBackend {
        id: filesBackend
        statusKind: "languageModel"
    }

    SettingRow {
        objectName: "languageModelOffRow"
        visible: !backend.allowed
        title: "Local language model"
        detail: backend.offDetail
        PearlButton {
            objectName: "languageModelAllow"
            text: "Allow"
            inRow: true
            onClicked: backend.allow()
        }
    }
    SettingRow {
        objectName: "languageModelRow"
        visible: backend.allowed
        title: "Local language model"
        detail: filesBackend.detail
        Row {
            spacing: 8
            C.ProgressBar {
                objectName: "languageModelProgress"
                visible: filesBackend.state === "downloading"
                width: 90
                anchors.verticalCenter: parent.verticalCenter
                from: 0
                to: 1
                value: filesBackend.progress
                Accessible.name: "Download progress"
            }
            PearlButton {
                objectName: "languageModelCancel"
                visible: filesBackend.state === "downloading"
                text: "Cancel"
                inRow: true
                onClicked: filesBackend.cancel()
            }
            C.BusyIndicator {
                visible: filesBackend.state === "checking"
                running: visible
                width: 18
                height: 18
            }
            ModelUpdateControls {
                visible: filesBackend.state === "ready"
                backend: filesBackend
            }
            PearlButton {
                objectName: "languageModelDownload"
                visible: filesBackend.state === "missing" || filesBackend.state === "failed"
                text: "Download"
                inRow: true
                onClicked: filesBackend.download()
            }
        }
    }
    Text {
        objectName: "languageModelUnusedNote"
        visible: text.length > 0
        x: 16
        width: settings.width - 32
        bottomPadding: 10
        text: backend.unusedNote
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("callout")
        color: QuilloraDesign.secondary
    }
    Divider {
        visible: backend.allowed
        x: 16
        width: settings.width - 16
    }
    SettingRow {
        objectName: "modelInMemoryRow"
        visible: backend.allowed
        title: "Model in memory"
        detail: backend.loadingDetail
        SettingsPicker {
            objectName: "modelInMemoryPicker"
            textRole: "label"
            valueRole: "value"
            model: backend.loadingOptions
            currentIndex: backend.loading === "keepLoaded" ? 0 : 1
            Accessible.name: "Model in memory"
            onActivated: backend.loading = currentValue
        }
    }
}
