import QtQuick
import QtQuick.Templates as T
import Quillora.Design

// One selectable row of a sidebar. The focus border shows on the selected row while the list
// around it holds keyboard focus.
T.AbstractButton {
    id: row

    property bool selected: false
    // The focus of the list that carries the keyboard selection.
    property bool columnFocused: false
    default property alias label: labelRow.data

    leftPadding: 10
    rightPadding: 10
    topPadding: 7
    bottomPadding: 7
    implicitWidth: labelRow.implicitWidth + leftPadding + rightPadding
    implicitHeight: labelRow.implicitHeight + topPadding + bottomPadding
    font.pixelSize: QuilloraDesign.textSize("body")
    font.weight: selected ? Font.DemiBold : Font.Normal
    readonly property color foreground: selected ? QuilloraDesign.selectionText : QuilloraDesign.primary

    Accessible.role: Accessible.ListItem
    Accessible.selected: selected
    Accessible.selectable: true

    contentItem: Row {
        id: labelRow
        spacing: 8
    }
    background: Rectangle {
        objectName: "sidebarRowBackground"
        radius: QuilloraDesign.radius.row
        color: row.selected ? QuilloraDesign.selection : "transparent"
        border.width: row.selected && row.columnFocused ? 2 : 0
        border.color: QuilloraDesign.platformAccent
        antialiasing: true
    }
}
