import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design

// A pop-up picker over options of {text, divider}, sized to its content. Shows the backend's
// index and reports only the user's choice; a refused choice goes back to what is stored.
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
    property var options: []
    property int selectedIndex: 0
    property string label
    signal chosen(int index)

    model: options
    textRole: "text"
    currentIndex: selectedIndex
    // Drawn from the backend's index, not the box's own: a new options list resets the box's
    // index, which would leave the current entry blank.
    displayText: selectedIndex >= 0 && selectedIndex < options.length ? options[selectedIndex].text : ""
    onModelChanged: currentIndex = Qt.binding(() => picker.selectedIndex)
    implicitContentWidthPolicy: C.ComboBox.WidestText
    font.pixelSize: QuilloraDesign.textSize("body")
    Accessible.name: label
    onActivated: index => {
        picker.chosen(index)
        picker.currentIndex = Qt.binding(() => picker.selectedIndex)
    }
    delegate: C.ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        width: picker.popup.width
        enabled: !modelData.divider
        height: modelData.divider ? 9 : implicitHeight
        highlighted: picker.highlightedIndex === index
        text: modelData.divider ? "" : modelData.text
        font: picker.font
        contentItem: Item {
            implicitHeight: label.implicitHeight
            implicitWidth: label.implicitWidth
            Text {
                id: label
                visible: !entry.modelData.divider
                text: entry.text
                textFormat: Text.PlainText
                font: entry.font
                color: QuilloraDesign.primary
            }
            Divider {
                visible: entry.modelData.divider
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
            }
        }
    }
}
