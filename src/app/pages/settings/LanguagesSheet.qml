import QtQml
import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// The speech languages: order (the first is the main one), removal, addition, and the Armenian
// model while Armenian is chosen. Edits apply at once; "Done" only closes.
Sheet {
    id: sheet
    property alias settings: backend.settings
    property alias armenian: backend.armenian
    readonly property alias backend: backend

    width: 440
    height: backend.height
    padding: 0

    LanguagesSheetBackend {
        id: backend
    }

    contentItem: ColumnLayout {
        spacing: 0
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            Text {
                text: "Languages"
                font.pixelSize: QuilloraDesign.textSize("title2")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
                Accessible.role: Accessible.Heading
            }
            Item { Layout.fillWidth: true }
            PearlButton {
                objectName: "languagesDone"
                text: "Done"
                primary: true
                onClicked: sheet.close()
            }
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 12
            text: "The languages you dictate in. With several, Quillora recognizes which one you speak each time. Drag to reorder; the first is your main language."
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            color: QuilloraDesign.elevated
            border.width: 1
            border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.12)
            radius: 6
            clip: true
            ListView {
                id: list
                objectName: "languageRows"
                anchors.fill: parent
                anchors.margins: 1
                model: backend.rows
                interactive: false
                delegate: Item {
                    id: rowItem
                    required property var modelData
                    required property int index
                    objectName: "languageRow-" + modelData.code
                    width: ListView.view.width
                    height: 32
                    z: drag.active ? 2 : 1
                    Rectangle {
                        id: face
                        width: rowItem.width
                        height: rowItem.height
                        color: drag.active ? QuilloraDesign.selection : "transparent"
                        Drag.active: drag.active
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 8
                            spacing: 6
                            Text {
                                objectName: "languageTitle"
                                text: rowItem.modelData.title
                                textFormat: Text.PlainText
                                font.pixelSize: QuilloraDesign.textSize("body")
                                color: QuilloraDesign.primary
                            }
                            Text {
                                objectName: "languageMain"
                                visible: rowItem.modelData.main
                                text: "Main"
                                font.pixelSize: QuilloraDesign.textSize("caption")
                                color: QuilloraDesign.secondary
                            }
                            Item { Layout.fillWidth: true }
                            C.AbstractButton {
                                objectName: "languageRemove"
                                enabled: backend.canRemove
                                implicitWidth: 20
                                implicitHeight: 20
                                Accessible.role: Accessible.Button
                                Accessible.name: "Remove " + rowItem.modelData.name
                                C.ToolTip.visible: hovered
                                C.ToolTip.text: backend.canRemove ? "Remove" : "You need at least one language"
                                onClicked: backend.remove(rowItem.modelData.code)
                                contentItem: SymbolIcon {
                                    name: "minus.circle"
                                    color: QuilloraDesign.secondary
                                    opacity: parent.enabled ? 1 : 0.4
                                }
                            }
                        }
                        MouseArea {
                            id: drag
                            readonly property bool active: drag.drag.active
                            anchors.fill: parent
                            anchors.rightMargin: 32
                            drag.target: face
                            drag.axis: Drag.YAxis
                            onReleased: {
                                const target = Math.max(0, Math.min(list.count - 1,
                                    Math.round((rowItem.y + face.y) / rowItem.height)))
                                face.y = 0
                                backend.move(rowItem.index, target)
                            }
                        }
                    }
                    Divider {
                        visible: rowItem.index < list.count - 1
                        anchors.bottom: parent.bottom
                        width: parent.width
                    }
                }
            }
        }
        ColumnLayout {
            objectName: "armenianBlock"
            visible: backend.needsOwnModel
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            spacing: 8
            Text {
                objectName: "ownModelNote"
                visible: backend.showsNote
                Layout.fillWidth: true
                text: backend.ownModelNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            ModelFilesRow {
                objectName: "armenianRow"
                Layout.fillWidth: true
                files: backend.armenian
                statusKind: "armenian"
                title: "Armenian speech model"
                deleteTitle: "Delete the Armenian speech model?"
                deleteConsequence: "Dictation in Armenian stops working until you download it again"
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            PearlButton {
                id: addButton
                objectName: "addLanguage"
                text: "Add Language"
                enabled: backend.available.length > 0
                onClicked: addMenu.open()
                C.Menu {
                    id: addMenu
                    objectName: "addLanguageMenu"
                    y: -implicitHeight
                    Instantiator {
                        model: backend.available
                        delegate: C.MenuItem {
                            required property var modelData
                            text: modelData.title
                            onTriggered: backend.add(modelData.code)
                        }
                        onObjectAdded: (index, object) => addMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => addMenu.removeItem(object)
                    }
                }
            }
            Item { Layout.fillWidth: true }
        }
    }
}
