import QtQuick
import Quillora.Design

// An action button of the detail page: a symbol before its title.
PearlButton {
    id: button

    property string symbol

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            SymbolIcon {
                visible: button.symbol.length > 0
                name: button.symbol
                width: 14
                height: 14
                color: button.look.labelColor
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Text {
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: button.look.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
