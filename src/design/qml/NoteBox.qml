import QtQuick
import Quillora.Design

// A tinted box for a note or hint, as wide as its container, with no border.
Rectangle {
    id: box
    default property alias content: holder.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: holder.childrenRect.height + 24
    radius: QuilloraDesign.radius.note
    color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, QuilloraDesign.opacity.wash)
    antialiasing: true

    Item {
        id: holder
        x: 12
        y: 12
        width: box.width - 24
        height: childrenRect.height
    }
}
