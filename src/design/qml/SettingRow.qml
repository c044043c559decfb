import QtQuick
import QtQuick.Layouts
import Quillora.Design

// One row of a card: an optional done or needs-attention mark, the title and an optional detail,
// and trailing controls that move below the texts at accessibility text sizes.
Item {
    id: row

    property string title
    property string detail
    // undefined: no mark; true: done; false: needs attention.
    property var done: undefined
    default property alias trailing: trailingHolder.data
    property alias look: look
    // For a title that is a term, set in the terms' monospaced face.
    property alias titleFont: titleText.font

    width: parent ? parent.width : implicitWidth
    implicitHeight: layout.implicitHeight + 24
    Accessible.role: Accessible.Grouping

    SettingRowLook {
        id: look
        title: row.title
        done: row.done
        accessibilityTextSize: QuilloraDesign.accessibility.accessibilityTextSize
    }

    GridLayout {
        id: layout
        x: 16
        y: 12
        width: row.width - 32
        columns: look.stacked ? 1 : 3
        columnSpacing: 12
        rowSpacing: 12

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            Rectangle {
                objectName: "settingRowMark"
                visible: look.hasMark
                Layout.preferredWidth: 26
                Layout.preferredHeight: 26
                radius: 13
                color: look.markBackground
                Accessible.ignored: true
                SymbolIcon {
                    anchors.centerIn: parent
                    width: 12
                    height: 12
                    name: look.markSymbol
                    color: look.markColor
                }
            }
            ColumnLayout {
                objectName: "settingRowTexts"
                Layout.fillWidth: true
                spacing: 3
                Text {
                    id: titleText
                    objectName: "settingRowTitle"
                    Layout.fillWidth: true
                    text: row.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("body")
                    font.weight: Font.Medium
                    color: QuilloraDesign.primary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: look.accessibleTitle
                }
                Text {
                    objectName: "settingRowDetail"
                    visible: row.detail.length > 0
                    Layout.fillWidth: true
                    text: row.detail
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
            }
        }
        Item {
            visible: !look.stacked
            Layout.minimumWidth: 12
            Layout.preferredWidth: 12
        }
        Item {
            id: trailingHolder
            objectName: "settingRowTrailing"
            Layout.alignment: look.stacked ? Qt.AlignLeft : (Qt.AlignRight | Qt.AlignVCenter)
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
