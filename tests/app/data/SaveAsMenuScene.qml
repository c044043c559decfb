import QtQuick
import Quillora.Design
import Quillora.App

// A history entry's actions row: Copy, and the actions menu with its "Save As" submenu, room below
// and beside for the open menus.
Rectangle {
    id: scene
    width: 600
    height: 300
    color: QuilloraDesign.canvas
    property alias controller: menu.controller
    property alias entry: menu.entry

    Row {
        x: QuilloraDesign.pageInset
        y: QuilloraDesign.pageInset
        spacing: 10
        PearlButton { text: "Copy" }
        HistoryMenuButton {
            objectName: "transcriptActions"
            symbol: "ellipsis"
            showsIndicator: false
            SaveAsMenu { id: menu }
            HistoryMenuItem { text: "Show Recording in Files" }
        }
    }
}
