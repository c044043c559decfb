import QtQuick
import Quillora.Design
import Quillora.App

// The Storage page: what is kept and how much, the dictations, export and clearing of the whole
// history, and every history error while it shows.
Column {
    id: page
    property alias controller: backend.controller
    readonly property alias backend: backend
    readonly property alias confirmation: confirmation
    readonly property alias errorAlert: errorAlert
    spacing: 16

    StorageSettingsBackend {
        id: backend
        appState: controller ? controller.appState : null
        history: controller ? controller.history : null
        recordings: controller ? controller.recordings : null
    }

    Text {
        width: page.width
        text: "Speech is recognized on this computer. Recordings and text stay here until you delete them."
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("body")
        color: QuilloraDesign.secondary
    }

    RowGroup {
        width: page.width
        SettingRow {
            objectName: "dictationsRow"
            title: "Dictations"
            detail: backend.summary
            PearlButton {
                objectName: "showDictations"
                text: "Show Dictations"
                inRow: true
                onClicked: backend.showDictations()
            }
        }
        SettingRow {
            objectName: "exportRow"
            title: "Export"
            detail: "Every dictation and recording as Markdown, with all of them in one JSON file."
            PearlButton {
                objectName: "exportAll"
                text: "Export All…"
                inRow: true
                enabled: backend.exportEnabled
                onClicked: backend.exportAll()
            }
        }
        SettingRow {
            objectName: "clearRow"
            title: "Clear History"
            detail: backend.clearDetail
            PearlButton {
                objectName: "clearHistory"
                text: "Clear History…"
                inRow: true
                destructive: true
                enabled: backend.clearEnabled
                onClicked: backend.confirmingClear = true
            }
        }
    }

    Sheet {
        id: confirmation
        objectName: "clearConfirmation"
        width: 380
        padding: 20
        readonly property bool wanted: backend.confirmingClear
        onWantedChanged: wanted ? open() : close()
        onClosed: backend.confirmingClear = false
        contentItem: Column {
            spacing: 12
            focus: true
            // Cancel is the default: no key confirms a deletion that cannot be undone.
            Keys.onReturnPressed: confirmation.close()
            Keys.onEnterPressed: confirmation.close()
            Text {
                width: confirmation.availableWidth
                text: "Delete all dictations and recordings?"
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("headline")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
            }
            Text {
                width: confirmation.availableWidth
                text: "This permanently deletes every saved transcript and recording."
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                PearlButton {
                    objectName: "clearCancel"
                    text: "Cancel"
                    primary: true
                    onClicked: confirmation.close()
                }
                // Only a click deletes: the keys never reach it.
                PearlButton {
                    objectName: "clearDeleteAll"
                    text: "Delete All"
                    destructive: true
                    focusPolicy: Qt.NoFocus
                    onClicked: backend.deleteAll()
                }
            }
        }
    }

    ErrorSheet {
        id: errorAlert
        objectName: "storageError"
        title: "Couldn’t change storage"
        message: backend.error
        onDismissed: backend.dismissError()
    }
}
