import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// How every dictation is cleaned up, and the default instructions of the local language model.
Column {
    id: section
    property alias settings: backend.settings
    property alias privacy: backend.privacy
    property alias languages: backend.languages
    readonly property alias backend: backend
    spacing: 10

    EverywhereCleanupBackend {
        id: backend
    }

    SectionHeader {
        title: "Cleanup"
    }
    RowGroup {
        width: section.width
        SettingRow {
            objectName: "cleanupRow"
            title: "Cleanup"
            detail: backend.detail
            SettingsPicker {
                objectName: "cleanupPicker"
                model: backend.options
                textRole: "label"
                valueRole: "value"
                currentIndex: backend.cleanupIndex
                implicitContentWidthPolicy: C.ComboBox.WidestText
                Accessible.name: "Cleanup"
                onActivated: {
                    backend.cleanup = currentValue
                    currentIndex = Qt.binding(() => backend.cleanupIndex)
                }
            }
        }
        Item {
            objectName: "instructionsEditor"
            visible: backend.second === "editor"
            width: parent.width
            height: visible ? editor.implicitHeight + 24 : 0
            Column {
                id: editor
                x: 16
                y: 12
                width: parent.width - 32
                spacing: 8
                Item {
                    width: parent.width
                    height: Math.max(heading.implicitHeight, reset.implicitHeight)
                    Column {
                        id: heading
                        anchors.left: parent.left
                        anchors.right: reset.left
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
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
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Reset to Default"
                        inRow: true
                        enabled: backend.resetEnabled
                        onClicked: backend.resetToDefault()
                    }
                }
                Rectangle {
                    width: parent.width
                    height: Math.max(120, area.implicitHeight) + 12
                    radius: 8
                    color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.05)
                    C.TextArea {
                        id: area
                        objectName: "instructionsText"
                        x: 6
                        y: 6
                        width: parent.width - 12
                        height: parent.height - 12
                        text: backend.instructions
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.primary
                        selectionColor: QuilloraDesign.selection
                        selectedTextColor: QuilloraDesign.selectionText
                        background: null
                        padding: 0
                        Accessible.name: "Cleanup instructions"
                        onTextChanged: if (text !== backend.instructions) backend.instructions = text
                    }
                }
            }
        }
        SettingRow {
            objectName: "cleanupNotAllowedRow"
            visible: backend.second === "notAllowed"
            title: "Local language model"
            detail: backend.notAllowedDetail
            PearlButton {
                objectName: "cleanupAllow"
                text: "Allow"
                inRow: true
                onClicked: backend.allow()
            }
        }
    }
}
