import QtQuick
import Quillora.Design

// The large title of a page with an optional explanation below, which wraps and never truncates.
Column {
    id: heading
    property string title
    property string detail
    spacing: 6
    width: parent ? parent.width : implicitWidth

    Text {
        objectName: "pageHeadingTitle"
        width: heading.width
        text: heading.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("title2")
        font.weight: Font.DemiBold
        color: QuilloraDesign.primary
        Accessible.role: Accessible.Heading
        Accessible.name: heading.title
    }
    Text {
        objectName: "pageHeadingDetail"
        visible: heading.detail.length > 0
        width: heading.width
        text: heading.detail
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("body")
        color: QuilloraDesign.secondary
    }
}
