import QtQuick
import Quillora.Design

// A failure on a settings page: a title, why, and OK. Open while `message` is set; `dismissed` once
// closed. Its message and button are named after the sheet, "<name>Message" and "<name>OK".
Sheet {
    id: sheet
    property string title
    property string message
    signal dismissed()

    width: 380
    padding: 20
    readonly property bool wanted: message.length > 0
    onWantedChanged: wanted ? open() : close()
    Component.onCompleted: if (wanted) open()
    onClosed: dismissed()
    contentItem: Column {
        spacing: 12
        focus: true
        Keys.onReturnPressed: sheet.close()
        Keys.onEnterPressed: sheet.close()
        Text {
            width: sheet.availableWidth
            text: sheet.title
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("headline")
            font.weight: Font.Bold
            color: QuilloraDesign.primary
        }
        Text {
            objectName: sheet.objectName + "Message"
            width: sheet.availableWidth
            text: sheet.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
        PearlButton {
            objectName: sheet.objectName + "OK"
            anchors.right: parent.right
            text: "OK"
            primary: true
            onClicked: sheet.close()
        }
    }
}
