import QtQuick
import QtQuick.Templates as T
import Quillora.Design

// One item of a history menu: a title with an optional symbol, a divider when `divider` is set.
T.MenuItem {
    id: item

    property string symbol
    property bool divider: false
    property bool destructive: false

    width: ListView.view ? ListView.view.width : implicitWidth
    implicitWidth: row.implicitWidth + leftPadding + rightPadding + (item.subMenu ? 16 : 0)
    implicitHeight: divider ? 9 : row.implicitHeight + topPadding + bottomPadding
    leftPadding: 12
    rightPadding: 12
    topPadding: 5
    bottomPadding: 5
    font.pixelSize: QuilloraDesign.textSize("body")
    Accessible.name: text
    Accessible.ignored: divider

    readonly property color labelColor: destructive ? QuilloraDesign.failure
                                                    : (item.highlighted ? QuilloraDesign.selectionText : QuilloraDesign.primary)

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            visible: !item.divider
            spacing: 6
            opacity: item.enabled ? 1 : 0.4
            SymbolIcon {
                visible: item.symbol.length > 0
                name: item.symbol
                width: 14
                height: 14
                color: item.labelColor
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Text {
                text: item.text
                textFormat: Text.PlainText
                font: item.font
                color: item.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        SymbolIcon {
            visible: !!item.subMenu
            name: "chevron.right"
            width: 10
            height: 10
            color: item.labelColor
            anchors.right: parent.right
            anchors.rightMargin: -12
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Divider {
            visible: item.divider
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    background: Rectangle {
        radius: QuilloraDesign.radius.row
        color: item.highlighted && !item.divider ? QuilloraDesign.selection : "transparent"
    }
}
