import QtQuick
import Quillora.Design

// A toolbar strip: 64 high, its content padded 24 on each side and centred vertically.
Item {
    id: toolbar
    default property alias content: holder.data
    implicitHeight: QuilloraDesign.toolbarHeight
    height: QuilloraDesign.toolbarHeight
    implicitWidth: holder.childrenRect.width + 2 * QuilloraDesign.toolbarInset

    Item {
        id: holder
        anchors.fill: parent
        anchors.leftMargin: QuilloraDesign.toolbarInset
        anchors.rightMargin: QuilloraDesign.toolbarInset
    }
}
