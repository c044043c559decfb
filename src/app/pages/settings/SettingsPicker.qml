import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design

// A pop-up choice at its natural width, in the page's colours in light and dark alike.
C.ComboBox {
    id: picker
    // A closed list keeps no rows: rows left over from a list once opened outlived the page that
    // held it when the page went, and took the window down with them.
    Binding {
        target: picker.popup.contentItem
        property: "model"
        value: picker.popup.visible ? picker.delegateModel : null
        restoreMode: Binding.RestoreNone
    }
    // The role that marks an entry as a line between groups of entries, when the model has one.
    property string dividerRole: ""
    implicitContentWidthPolicy: C.ComboBox.WidestText
    palette.button: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.07)
    palette.buttonText: QuilloraDesign.primary
    palette.text: QuilloraDesign.primary
    palette.window: QuilloraDesign.elevated
    palette.base: QuilloraDesign.elevated
    palette.windowText: QuilloraDesign.primary
    palette.dark: QuilloraDesign.secondary
    // The control while its list is open, and the list's edge.
    palette.mid: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.16)
    palette.light: QuilloraDesign.elevated
    palette.midlight: QuilloraDesign.canvas
    palette.highlight: QuilloraDesign.accent
    palette.highlightedText: QuilloraDesign.onAccent
    // The row under the pointer or the keys in the accent, its text on it; the style's own row
    // draws that text over the pop-up's background, where it vanishes.
    delegate: C.ItemDelegate {
        id: entry
        required property var model
        required property int index
        readonly property var fields: Array.isArray(picker.model) ? model.modelData : model
        readonly property bool divider: picker.dividerRole.length > 0 && fields[picker.dividerRole] === true
        width: ListView.view ? ListView.view.width : implicitWidth
        height: divider ? 9 : implicitHeight
        enabled: !divider
        text: divider ? "" : picker.textRole ? fields[picker.textRole] : model.modelData
        highlighted: picker.highlightedIndex === index && !divider
        hoverEnabled: picker.hoverEnabled
        font: picker.font
        contentItem: Text {
            text: entry.text
            textFormat: Text.PlainText
            font.pixelSize: entry.font.pixelSize
            font.family: entry.font.family
            font.weight: picker.currentIndex === entry.index ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
            color: entry.highlighted ? QuilloraDesign.onAccent : QuilloraDesign.primary
        }
        background: Item {
            Rectangle {
                anchors.fill: parent
                visible: entry.highlighted || entry.down
                color: QuilloraDesign.accent
            }
            Divider {
                visible: entry.divider
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
            }
        }
    }
}
