import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quillora.Design

// A borderless button that opens its menu below itself: its title and a chevron, in the primary colour.
T.Button {
    id: button

    property string tooltip
    property bool showsIndicator: true
    property string symbol
    default property alias items: menu.contentData
    readonly property alias menu: menu

    padding: 4
    implicitWidth: row.implicitWidth + leftPadding + rightPadding
    implicitHeight: Math.max(28, row.implicitHeight + topPadding + bottomPadding)
    font.pixelSize: QuilloraDesign.textSize("body")
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: text
    onClicked: menu.open()
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.text: tooltip
    ToolTip.delay: 600

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 5
            opacity: button.enabled ? (button.down ? 0.6 : 1) : 0.4
            SymbolIcon {
                visible: button.symbol.length > 0
                name: button.symbol
                width: 16
                height: 16
                color: QuilloraDesign.primary
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Text {
                visible: button.text.length > 0
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: QuilloraDesign.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            SymbolIcon {
                visible: button.showsIndicator
                name: "chevron.down"
                width: 10
                height: 10
                color: QuilloraDesign.secondary
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
        }
    }
    background: Rectangle {
        radius: QuilloraDesign.radius.row
        color: button.hovered && button.enabled ? Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g,
                                                          QuilloraDesign.primary.b, QuilloraDesign.opacity.wash)
                                                : "transparent"
    }

    HistoryMenu {
        id: menu
        y: button.height + 4
    }
}
