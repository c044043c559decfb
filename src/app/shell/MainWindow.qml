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
                        required property var modelData
                        required property int index
                        text: modelData.title
                        visible: !modelData.separator
                        height: visible ? implicitHeight : 0
                        action: Action {
                            text: modelData.title
                            shortcut: modelData.shortcut
                            enabled: !modelData.separator
                            onTriggered: window.commands.trigger(menu.index, index)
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
