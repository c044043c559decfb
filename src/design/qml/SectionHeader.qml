import QtQuick
import Quillora.Design

// The small title above a group of rows, announced as a heading.
Text {
    property string title
    text: title
    textFormat: Text.PlainText
    font.pixelSize: QuilloraDesign.textSize("headline")
    font.weight: Font.DemiBold
    color: QuilloraDesign.primary
    Accessible.role: Accessible.Heading
    Accessible.name: title
}
