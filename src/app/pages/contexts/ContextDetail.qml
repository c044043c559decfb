import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The editor of one context; every edit goes straight to the stored context.
Column {
    id: editor
    property ContextDetailBackend backend
    spacing: 26

    // Header: name and status line.
    Column {
        width: editor.width
        spacing: 8
        C.TextField {
            id: nameField
            objectName: "nameField"
            width: Math.min(360, editor.width)
            placeholderText: "Name"
            text: editor.backend.name
            font.pixelSize: QuilloraDesign.textSize("title2")
            font.weight: Font.DemiBold
            color: QuilloraDesign.primary
            placeholderTextColor: QuilloraDesign.secondary
            selectionColor: QuilloraDesign.selection
            selectedTextColor: QuilloraDesign.selectionText
            Accessible.name: "Name"
            onTextEdited: editor.backend.editName(text)
            background: Rectangle {
                radius: 6
                color: QuilloraDesign.elevated
                border.width: 1
                border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                      nameField.activeFocus ? 0.35 : 0.15)
            }
        }
        Row {
            objectName: "statusLine"
            visible: editor.backend.statusKind.length > 0
            spacing: 6
            Item {
                width: 12
                height: status.height
                Accessible.ignored: true
                SymbolIcon {
                    visible: editor.backend.statusKind === "chosen"
                    anchors.centerIn: parent
                    width: 11
                    height: 11
                    name: "pin.fill"
                    color: QuilloraDesign.secondary
                }
                Rectangle {
                    objectName: "detectionDot"
                    visible: editor.backend.statusKind === "detection"
                    anchors.centerIn: parent
                    width: 7
                    height: 7
                    radius: 3.5
                    color: editor.backend.statusRecent ? QuilloraDesign.success : QuilloraDesign.secondary
                }
            }
            Text {
                id: status
                objectName: "statusText"
                width: Math.min(implicitWidth, editor.width - 18)
                text: editor.backend.statusText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.secondary
                HoverHandler {
                    id: statusHover
                }
                C.ToolTip.visible: statusHover.hovered && truncated
                C.ToolTip.text: text
            }
        }
    }

    // Description, writing styles only.
    Column {
        visible: editor.backend.group === "writing"
        width: editor.width
        spacing: 8
        SectionHeader { title: "Description" }
        Text {
            width: editor.width
            text: "Describes when this writing style applies when the app alone doesn’t tell what you’re writing."
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        CardSurface {
            width: editor.width
            height: Math.max(60, Math.min(120, descriptionArea.implicitHeight + 2))
            C.ScrollView {
                anchors.fill: parent
                C.TextArea {
                    id: descriptionArea
                    objectName: "descriptionEditor"
                    padding: 8
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                    background: null
                    text: editor.backend.description
                    Accessible.name: editor.backend.descriptionLabel
                    onTextChanged: if (text !== editor.backend.description) editor.backend.editDescription(text)
                }
            }
        }
    }

    TermsSection {
        id: terms
        objectName: "termsSection"
        width: editor.width
        text: editor.backend.terms
        count: editor.backend.termsCount
        label: editor.backend.termsLabel
        onEdited: value => editor.backend.editTerms(value)
    }

    LearnedTermRows {
        objectName: "learnedRows"
        width: editor.width
        model: editor.backend.learnedRows
        onRemoved: index => editor.backend.removeLearned(index)
    }

    Column {
        objectName: "languageSection"
        visible: editor.backend.showsLanguage
        width: editor.width
        spacing: 8
        SectionHeader { title: "Language" }
        Text {
            width: editor.width
            text: editor.backend.languageDetail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        PopUpPicker {
            objectName: "languagePicker"
            options: editor.backend.languageOptions
            selectedIndex: editor.backend.languageIndex
            label: editor.backend.languageLabel
            onChosen: index => editor.backend.chooseLanguage(index)
        }
        Row {
            visible: editor.backend.lastRecognized.length > 0
            spacing: 8
            Text {
                id: lastRecognized
                objectName: "lastRecognized"
                text: editor.backend.lastRecognized
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.secondary
            }
            InlineAction {
                objectName: "forgetLanguage"
                anchors.baseline: lastRecognized.baseline
                text: "Forget"
                onClicked: editor.backend.forgetLanguage()
            }
        }
    }

    ContextCleanupSection {
        objectName: "cleanupSection"
        width: editor.width
        backend: editor.backend
    }

    Column {
        objectName: "foldersSection"
        visible: editor.backend.group === "project"
        width: editor.width
        spacing: 8
        SectionHeader { title: "Folders" }
        Text {
            width: editor.width
            text: editor.backend.foldersHelp
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        Repeater {
            model: editor.backend.folders
            Rectangle {
                id: folderRow
                required property var modelData
                width: editor.width
                height: folderPath.implicitHeight + 14
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.12)
                SymbolIcon {
                    id: folderIcon
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 13
                    height: 13
                    name: "folder"
                    color: QuilloraDesign.secondary
                    Accessible.ignored: true
                }
                Text {
                    id: folderPath
                    anchors.left: folderIcon.right
                    anchors.leftMargin: 8
                    anchors.right: removeFolder.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: folderRow.modelData.shown
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                }
                C.AbstractButton {
                    id: removeFolder
                    objectName: "removeFolder"
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    height: 14
                    Accessible.role: Accessible.Button
                    Accessible.name: folderRow.modelData.removeLabel
                    onClicked: editor.backend.removeFolder(folderRow.modelData.path)
                    contentItem: Text {
                        text: "×"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 15
                        color: QuilloraDesign.secondary
                    }
                }
            }
        }
        PearlButton {
            objectName: "addFolder"
            text: "Add Folder…"
            onClicked: editor.backend.chooseFolder()
        }
    }

    Column {
        objectName: "appliesSection"
        width: editor.width
        spacing: 10
        SectionHeader { title: "When it applies" }
        Text {
            objectName: "appliesText"
            width: editor.width
            text: editor.backend.appliesText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        Column {
            objectName: "checkNowArea"
            visible: editor.backend.showsCheck
            width: editor.width
            spacing: 10
            Row {
                width: editor.width
                spacing: 12
                PearlButton {
                    id: checkNow
                    objectName: "checkNow"
                    text: "Check Now"
                    onClicked: editor.backend.check()
                }
                Text {
                    objectName: "checkNowCaption"
                    anchors.verticalCenter: checkNow.verticalCenter
                    width: Math.max(0, parent.width - checkNow.width - parent.spacing)
                    text: "Checks the last app you used before Quillora."
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                }
            }
            NoteBox {
                objectName: "checkResult"
                visible: editor.backend.hasResult
                width: editor.width
                Column {
                    width: parent.width
                    spacing: 6
                    Text {
                        objectName: "checkTitle"
                        width: parent.width
                        text: editor.backend.resultTitle
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: QuilloraDesign.textSize("body")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.primary
                    }
                    Text {
                        objectName: "checkMessage"
                        visible: text.length > 0
                        width: parent.width
                        text: editor.backend.resultMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: QuilloraDesign.textSize("body")
                        color: QuilloraDesign.secondary
                    }
                    Repeater {
                        model: editor.backend.resultLines
                        Text {
                            required property var modelData
                            width: parent.width
                            wrapMode: Text.Wrap
                            textFormat: Text.StyledText
                            font.pixelSize: QuilloraDesign.textSize("body")
                            color: QuilloraDesign.secondary
                            text: "<span style=\"color:" + QuilloraDesign.primary + "\"><b>" + plain(modelData.group + ": " + modelData.name + ".") + "</b></span> " + plain(modelData.why)
                            function plain(value) {
                                return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
                            }
                            Accessible.name: modelData.group + ": " + modelData.name + ". " + modelData.why
                        }
                    }
                }
            }
        }
    }

    Column {
        objectName: "footer"
        visible: editor.backend.canReset || editor.backend.canRemove
        width: editor.width
        spacing: 12
        Divider { width: editor.width }
        Row {
            spacing: 10
            PearlButton {
                objectName: "resetToDefault"
                visible: editor.backend.canReset
                text: "Reset to Default"
                onClicked: editor.backend.reset()
            }
            PearlButton {
                objectName: "removeContext"
                visible: editor.backend.canRemove
                text: "Remove…"
                destructive: true
                onClicked: confirmation.open()
            }
        }
    }

    Sheet {
        id: confirmation
        objectName: "removeConfirmation"
        width: 380
        contentItem: Column {
            spacing: 12
            Text {
                objectName: "removeTitle"
                width: confirmation.availableWidth
                text: editor.backend.removeTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("headline")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
            }
            Text {
                width: confirmation.availableWidth
                text: "Its name, terms, and how it’s recognized are removed from Quillora. Nothing on your computer is changed."
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                PearlButton {
                    objectName: "cancelRemove"
                    text: "Cancel"
                    onClicked: confirmation.close()
                }
                PearlButton {
                    objectName: "confirmRemove"
                    text: "Remove"
                    primary: true
                    destructive: true
                    onClicked: {
                        confirmation.close()
                        editor.backend.remove()
                    }
                }
            }
        }
    }

    Component.onCompleted: if (backend && backend.focusName) nameField.forceActiveFocus()
}
