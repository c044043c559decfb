import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The All Apps cleanup: how every dictation is cleaned up, and the default instructions of the
// local model, or the row that allows it.
Column {
    id: section
    property alias settings: backend.settings
    property alias privacy: backend.privacy
    property alias languages: backend.languages
    readonly property alias backend: backend
    spacing: 10

    EverywhereCleanupBackend { id: backend }

    SectionHeader { title: "Cleanup" }
    RowGroup {
        width: section.width
        SettingRow {
            objectName: "everywhereCleanupRow"
            title: "Cleanup"
            detail: backend.detail
            C.ComboBox {
                objectName: "everywhereCleanupPicker"
                model: backend.options
                currentIndex: backend.index
                implicitContentWidthPolicy: C.ComboBox.WidestText
                font.pixelSize: QuilloraDesign.textSize("body")
                Accessible.name: "Cleanup"
                onActivated: index => {
                    backend.choose(index)
                    currentIndex = Qt.binding(() => backend.index)
                }
            }
        }
        Item {
            objectName: "everywhereInstructions"
            visible: backend.showsEditor
            width: section.width
            height: visible ? editorColumn.implicitHeight + 24 : 0
            Column {
                id: editorColumn
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 8
                Item {
                    width: parent.width
                    height: Math.max(texts.implicitHeight, reset.implicitHeight)
                    Column {
                        id: texts
                        width: parent.width - reset.width - 12
                        spacing: 3
                        Text {
                            text: "Instructions"
                            font.pixelSize: QuilloraDesign.textSize("body")
                            font.weight: Font.Medium
                            color: QuilloraDesign.primary
                        }
                        Text {
                            objectName: "instructionsCaption"
                            width: parent.width
                            text: backend.caption
                            wrapMode: Text.Wrap
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.secondary
                        }
                    }
                    PearlButton {
                        id: reset
                        objectName: "resetInstructions"
                        anchors.right: parent.right
                        text: "Reset to Default"
                        enabled: backend.resetEnabled
                        onClicked: backend.resetInstructions()
                    }
                }
                Rectangle {
                    width: parent.width
                    height: Math.max(120, area.implicitHeight + 12)
                    radius: 8
                    color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.05)
                    C.TextArea {
                        id: area
                        objectName: "everywhereInstructionsEditor"
                        anchors.fill: parent
                        padding: 6
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.primary
                        background: null
                        text: backend.instructions
                        Accessible.name: "Cleanup instructions"
                        onTextChanged: if (text !== backend.instructions) backend.editInstructions(text)
                    }
                }
            }
        }
        SettingRow {
            objectName: "languageModelNotAllowed"
            visible: backend.showsNotAllowed
            title: "Local language model"
            detail: backend.notAllowedDetail
            PearlButton {
                objectName: "allowLanguageModel"
                text: "Allow"
                inRow: true
                onClicked: backend.allow()
            }
        }
    }
}
