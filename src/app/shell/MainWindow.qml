import QtQuick
import QtQuick.Controls
import Quillora.App
import Quillora.Design

// The main window: the window's material behind everything, the menu bar from the command list
// and the content view. The frame is kept by its C++ owner.
ApplicationWindow {
    id: window

    required property MainWindowViewBackend view
    required property QuilloraCommandsModel commands

    title: "Quillora"
    width: 1080
    height: 720
    minimumWidth: 760
    minimumHeight: 520
    visible: false
    color: "transparent"

    Component {
        id: separator
        MenuSeparator {}
    }

    menuBar: MenuBar {
        id: bar
        objectName: "menuBar"
        Instantiator {
            model: window.commands.menus
            delegate: Menu {
                id: menu
                required property var modelData
                required property int index
                title: modelData.title
                Instantiator {
                    model: menu.modelData.items
                    delegate: MenuItem {
                        id: item
                        required property var modelData
                        required property int index
                        objectName: "command-" + modelData.title
                        text: modelData.title
                        visible: !modelData.separator
                        enabled: !modelData.separator
                        height: visible ? implicitHeight : 0
                        onTriggered: window.commands.trigger(menu.index, index)
                        // The title, and its key at the trailing edge as the desktop writes it.
                        contentItem: Item {
                            implicitWidth: title.implicitWidth + (keys.text ? 32 + keys.implicitWidth : 0)
                            implicitHeight: Math.max(title.implicitHeight, keys.implicitHeight)
                            Text {
                                id: title
                                anchors.verticalCenter: parent.verticalCenter
                                text: item.text
                                textFormat: Text.PlainText
                                font: item.font
                                color: item.highlighted ? item.palette.highlightedText : item.palette.text
                            }
                            Text {
                                id: keys
                                objectName: "shortcutText"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                text: item.modelData.shortcutText
                                textFormat: Text.PlainText
                                font: item.font
                                color: item.highlighted ? item.palette.highlightedText : item.palette.placeholderText
                            }
                        }
                    }
                    // A separator's place holds a separator line instead of its empty item. The
                    // menu owns the line: one without an owner is collected while still shown.
                    onObjectAdded: (index, object) => menu.insertItem(index, object.modelData.separator
                                                                     ? separator.createObject(menu) : object)
                    onObjectRemoved: (index, object) => menu.removeItem(object)
                }
            }
            onObjectAdded: (index, object) => bar.insertMenu(index, object)
            onObjectRemoved: (index, object) => bar.removeMenu(object)
        }
    }

    // The commands' keys work whenever the window is active, with every menu closed.
    Instantiator {
        model: window.commands.menus
        delegate: Instantiator {
            id: keyMenu
            required property var modelData
            required property int index
            model: modelData.items
            delegate: Shortcut {
                required property var modelData
                required property int index
                sequence: modelData.shortcut
                enabled: modelData.shortcut !== ""
                context: Qt.WindowShortcut
                onActivated: window.commands.trigger(keyMenu.index, index)
            }
        }
    }

    // The window's material: the canvas, slightly clear where a compositor can show through.
    Rectangle {
        anchors.fill: parent
        color: QuilloraDesign.accessibility.reduceTransparency
               ? QuilloraDesign.canvas
               : Qt.rgba(QuilloraDesign.canvas.r, QuilloraDesign.canvas.g, QuilloraDesign.canvas.b, 0.94)
    }

    MainWindowView {
        objectName: "mainWindowView"
        anchors.fill: parent
        backend: window.view
    }
}
