import QtQuick
import Quillora.Design
import Quillora.App

// A history entry's actions row with its "Save As" menu, room below for the open menu.
Rectangle {
    id: scene
    width: 360
    height: 260
    color: QuilloraDesign.canvas
    property alias controller: menu.controller
    property alias entry: menu.entry

    Row {
        x: QuilloraDesign.pageInset
        y: QuilloraDesign.pageInset
        spacing: 10
        PearlButton { text: "Copy" }
        SaveAsMenu { id: menu }
    }
}
