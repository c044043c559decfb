import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// How a context's text is cleaned up and shaped: strategy, instructions, formatting and layout.
// Four blocks, placed as separate sections of the editor's column.
Column {
    id: section
    property ContextDetailBackend backend
    spacing: 26

    Column {
        width: section.width
        spacing: 8
        SectionHeader { title: "Cleanup" }
        PopUpPicker {
            objectName: "cleanupPicker"
            options: section.backend.cleanupOptions
            selectedIndex: section.backend.cleanupIndex
            label: section.backend.cleanupLabel
            onChosen: index => section.backend.chooseCleanup(index)
        }
        Text {
            objectName: "fallbackNote"
            visible: text.length > 0
            width: section.width
            text: section.backend.fallbackNote
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }

    Column {
        width: section.width
        spacing: 8
        SectionHeader { title: "Instructions" }
        Text {
            width: section.width
            text: "How the local model should format or style this kind of writing."
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        CardSurface {
            width: section.width
            height: Math.max(70, Math.min(160, instructions.implicitHeight + 2))
            C.ScrollView {
                anchors.fill: parent
                C.TextArea {
                    id: instructions
                    objectName: "instructionsEditor"
                    padding: 8
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                    background: null
                    text: section.backend.instructions
                    Accessible.name: section.backend.instructionsLabel
                    onTextChanged: if (text !== section.backend.instructions) section.backend.editInstructions(text)
                }
            }
        }
        C.CheckBox {
            objectName: "replacesToggle"
            visible: section.backend.showsReplaces
            text: "Use instead of default instructions"
            checked: section.backend.replaces
            font.pixelSize: QuilloraDesign.textSize("body")
            onToggled: {
                section.backend.setReplaces(checked)
                checked = Qt.binding(() => section.backend.replaces)
            }
        }
        Text {
            objectName: "examplesNote"
            visible: section.backend.showsExamplesNote
            text: "Using your custom instructions instead of the built-in examples."
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }

    Column {
        visible: section.backend.showsFormatting
        width: section.width
        spacing: 8
        SectionHeader { title: "Formatting" }
        PopUpPicker {
            objectName: "formPicker"
            options: section.backend.formOptions
            selectedIndex: section.backend.formIndex
            label: section.backend.formLabel
            onChosen: index => section.backend.chooseForm(index)
        }
        Text {
            width: section.width
            text: "Single line leaves off the final period of a single sentence, for searches, commands, or titles. Commit summary and body puts the first sentence on its own summary line."
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }

    Item {
        visible: section.backend.showsLayout
        width: section.width
        implicitHeight: layoutTexts.implicitHeight
        Column {
            id: layoutTexts
            width: section.width - layoutSwitch.width - 12
            spacing: 2
            Text {
                text: section.backend.layoutTitle
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.primary
            }
            Text {
                objectName: "layoutDescription"
                width: parent.width
                text: section.backend.layoutDescription
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
        }
        C.Switch {
            id: layoutSwitch
            objectName: "layoutToggle"
            anchors.right: parent.right
            checked: section.backend.layout
            Accessible.name: section.backend.layoutTitle
            onToggled: {
                section.backend.setLayout(checked)
                checked = Qt.binding(() => section.backend.layout)
            }
        }
    }
}
