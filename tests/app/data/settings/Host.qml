import QtQuick
import Quillora.Design

// A settings page's canvas around one view under test, inset as a page would inset it.
Rectangle {
    id: host
    default property alias content: holder.data
    color: QuilloraDesign.canvas
    Item {
        id: holder
        x: 20
        y: 20
        width: host.width - 40
        height: host.height - 40
    }
}
