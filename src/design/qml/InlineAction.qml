import QtQuick
import QtQuick.Templates as T
import Quillora.Design

// A borderless text button in the accent colour, or the failure colour when it destroys something.
T.Button {
    id: button
    property bool destructive: false

    padding: 0
    implicitWidth: implicitContentWidth
    implicitHeight: implicitContentHeight
    font.pixelSize: QuilloraDesign.textSize("callout")
    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: button.destructive ? QuilloraDesign.failure : QuilloraDesign.accent
        opacity: button.enabled ? (button.down ? 0.7 : 1) : 0.45
    }
}
