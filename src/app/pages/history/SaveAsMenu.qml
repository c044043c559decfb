import QtQuick
import QtQuick.Templates as T
import Quillora.Design
import Quillora.App

// The "Save As" pull-down of a history entry: the export formats that suit the entry, each handed
// to the controller, which asks where to write. Disabled while the entry has no text at all.
PearlButton {
    id: button

    property alias controller: items.controller
    property alias entry: items.entry
    readonly property alias items: items
    readonly property alias menu: menu

    objectName: "historySaveAs"
    text: items.label
    enabled: items.enabled
    Accessible.role: Accessible.ButtonMenu
    onClicked: menu.open()

    SaveAsMenuModel {
        id: items
    }

    contentItem: Row {
        spacing: 5
        Text {
            text: button.text
            textFormat: Text.PlainText
            font: button.font
            color: button.look.labelColor
            anchors.verticalCenter: parent.verticalCenter
        }
        SymbolIcon {
            name: "chevron.down"
            color: button.look.labelColor
            width: 10
            height: 10
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
    }

    T.Menu {
        id: menu
        objectName: "historySaveAsMenu"
        y: button.height + 4
        padding: 5
        implicitWidth: Math.max(160, contentItem.implicitWidth + leftPadding + rightPadding)
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

        contentItem: ListView {
            implicitWidth: {
                let widest = 0
                for (let i = 0; i < count; ++i) {
                    const item = menu.itemAt(i)
                    if (item) widest = Math.max(widest, item.implicitWidth)
                }
                return widest
            }
            implicitHeight: contentHeight
            model: menu.contentModel
            interactive: false
            clip: true
            currentIndex: menu.currentIndex
        }

        background: Rectangle {
            color: QuilloraDesign.elevated
            radius: QuilloraDesign.radius.field
            border.width: 1
            border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                  QuilloraDesign.panelBorderOpacity(QuilloraDesign.accessibility.increasedContrast))
        }

        Instantiator {
            model: items
            delegate: T.MenuItem {
                id: item
                objectName: "saveAs-" + model.format
                text: model.title
                width: menu.availableWidth
                implicitWidth: label.implicitWidth + leftPadding + rightPadding
                implicitHeight: label.implicitHeight + topPadding + bottomPadding
                leftPadding: 12
                rightPadding: 12
                topPadding: 5
                bottomPadding: 5
                font.pixelSize: QuilloraDesign.textSize("body")
                Accessible.name: text
                onTriggered: items.choose(model.format)

                contentItem: Text {
                    id: label
                    text: item.text
                    textFormat: Text.PlainText
                    font: item.font
                    color: item.highlighted ? QuilloraDesign.selectionText : QuilloraDesign.primary
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: QuilloraDesign.radius.row
                    color: item.highlighted ? QuilloraDesign.selection : "transparent"
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
