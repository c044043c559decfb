import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora.App
import Quillora.Design

// The main window's content: a 220-wide sidebar, a divider and the page of the current section.
// Audio and video files dropped anywhere are imported; a hint covers the window while they hover.
Item {
    id: view

    required property MainWindowViewBackend backend

    Row {
        anchors.fill: parent
        spacing: 0

        Item {
            id: sidebar
            objectName: "sidebar"
            width: 220
            height: parent.height
            Accessible.role: Accessible.Pane
            Accessible.name: qsTr("Sidebar")

            BehindWindowGlass {
                anchors.fill: parent
            }

            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                anchors.topMargin: 12
                anchors.bottomMargin: 12
                spacing: 2

                RowLayout {
                    spacing: 9
                    Layout.leftMargin: 10
                    Layout.rightMargin: 10
                    Layout.bottomMargin: 14
                    PearlMark {
                        phaseName: "idle"
                        color: QuilloraDesign.primary
                        Layout.preferredWidth: 22
                        Layout.preferredHeight: 22
                        Accessible.ignored: true
                    }
                    Text {
                        text: "Quillora"
                        font.pixelSize: QuilloraDesign.textSize("headline")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.primary
                        textFormat: Text.PlainText
                    }
                }

                FocusScope {
                    id: itemsColumn
                    objectName: "sidebarItems"
                    focus: true
                    activeFocusOnTab: true
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    KeyboardSelection {
                        id: keys
                        target: itemsColumn
                        items: view.backend.selectionItems
                        selection: view.backend.section
                        onSelectionChanged: {
                            if (selection !== view.backend.section) {
                                view.backend.go(selection)
                                selection = Qt.binding(() => view.backend.section)
                            }
                        }
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 2

                        Repeater {
                            model: view.backend.items.slice(0, 4)
                            delegate: sidebarItem
                        }
                        Item {
                            Layout.fillHeight: true
                        }
                        Button {
                            id: readinessRow
                            objectName: "readinessRow"
                            Layout.fillWidth: true
                            flat: true
                            padding: 0
                            readonly property bool selected: view.backend.section === "setup"
                            onClicked: view.backend.showSetup()
                            ToolTip.visible: hovered
                            ToolTip.text: qsTr("Open Setup")
                            ToolTip.delay: 800
                            Accessible.name: view.backend.readinessTitle
                            Accessible.description: qsTr("Opens Setup")
                            Accessible.selected: selected
                            background: Rectangle {
                                objectName: "readinessBackground"
                                radius: 8
                                color: readinessRow.selected ? QuilloraDesign.selection : "transparent"
                            }
                            contentItem: RowLayout {
                                spacing: 9
                                SymbolIcon {
                                    objectName: "readinessIcon"
                                    name: view.backend.ready ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                                    color: view.backend.ready ? QuilloraDesign.success : QuilloraDesign.attention
                                    Layout.preferredWidth: 16
                                    Layout.preferredHeight: 16
                                    Layout.leftMargin: 10
                                    Layout.alignment: Qt.AlignTop
                                    Layout.topMargin: 8
                                    Accessible.ignored: true
                                }
                                ColumnLayout {
                                    spacing: 1
                                    Layout.fillWidth: true
                                    Layout.rightMargin: 10
                                    Layout.topMargin: 7
                                    Layout.bottomMargin: 7
                                    Text {
                                        objectName: "readinessTitle"
                                        text: view.backend.readinessTitle
                                        textFormat: Text.PlainText
                                        font.pixelSize: QuilloraDesign.textSize("callout")
                                        font.weight: Font.DemiBold
                                        color: readinessRow.selected ? QuilloraDesign.selectionText : QuilloraDesign.primary
                                        Layout.fillWidth: true
                                        // The sidebar is narrow: a long headline wraps rather than lose its end.
                                        wrapMode: Text.Wrap
                                    }
                                    Text {
                                        objectName: "readinessDetail"
                                        text: view.backend.readinessDetail
                                        textFormat: Text.PlainText
                                        font.pixelSize: QuilloraDesign.textSize("caption")
                                        color: QuilloraDesign.secondary
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                        }
                        Repeater {
                            model: view.backend.items.slice(4)
                            delegate: sidebarItem
                        }
                    }
                }
            }

            Component {
                id: sidebarItem
                SidebarRow {
                    id: row
                    required property var modelData
                    objectName: "sidebar-" + modelData.section
                    Layout.fillWidth: true
                    selected: view.backend.section === modelData.section
                    columnFocused: itemsColumn.activeFocus
                    Accessible.name: modelData.title
                    onClicked: view.backend.go(modelData.section)
                    SymbolIcon {
                        name: row.modelData.symbol
                        color: row.foreground
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        font: row.font
                        color: row.foreground
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }

        Divider {
            vertical: true
            height: parent.height
        }

        Item {
            width: parent.width - sidebar.width - 1
            height: parent.height

            // A notice about something the user must know of, such as settings set aside, above
            // every page until dismissed.
            Item {
                id: notice
                objectName: "windowNotice"
                visible: view.backend.notice.length > 0
                width: parent.width
                height: visible ? noticeBox.height + QuilloraDesign.pageInset : 0
                Accessible.role: Accessible.AlertMessage
                Accessible.name: view.backend.notice

                NoteBox {
                    id: noticeBox
                    x: QuilloraDesign.pageInset
                    y: QuilloraDesign.pageInset / 2
                    width: notice.width - 2 * QuilloraDesign.pageInset

                    RowLayout {
                        width: parent.width
                        spacing: 10
                        SymbolIcon {
                            name: "exclamationmark.triangle.fill"
                            color: QuilloraDesign.attention
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            Layout.alignment: Qt.AlignTop
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "windowNoticeText"
                            text: view.backend.notice
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.primary
                            Layout.fillWidth: true
                        }
                        PearlButton {
                            objectName: "windowNoticeDismiss"
                            text: qsTr("OK")
                            Layout.alignment: Qt.AlignVCenter
                            onClicked: view.backend.dismissNotice()
                        }
                    }
                }
            }

            Loader {
                id: content
                objectName: "content"
                y: notice.height
                width: parent.width
                height: parent.height - notice.height
                function load() { setSource(view.backend.pageSource, view.backend.pageProperties) }
                Component.onCompleted: load()
                Connections {
                    target: view.backend
                    function onPageChanged() { content.load() }
                }
            }
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => view.backend.dropping = drag.hasUrls
        onExited: view.backend.dropping = false
        onDropped: (drop) => {
            const accepted = view.backend.drop(drop.urls)
            if (accepted) drop.accept(Qt.CopyAction)
            else drop.accepted = false
        }
    }

    Item {
        id: dropHint
        objectName: "dropHint"
        anchors.fill: parent
        visible: view.backend.dropping
        enabled: false
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(QuilloraDesign.canvas.r, QuilloraDesign.canvas.g, QuilloraDesign.canvas.b, 0.86)
        }
        Column {
            anchors.centerIn: parent
            spacing: 10
            SymbolIcon {
                name: "waveform.badge.plus"
                color: QuilloraDesign.secondary
                width: 40
                height: 40
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                text: qsTr("Drop to transcribe")
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("title2")
                font.weight: Font.DemiBold
                color: QuilloraDesign.primary
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }
}
