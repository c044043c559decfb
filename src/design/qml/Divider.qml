import QtQuick
import Quillora.Design

// A hairline between parts of a view.
Rectangle {
    property bool vertical: false
    implicitWidth: vertical ? 1 : 0
    implicitHeight: vertical ? 0 : 1
    color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                   QuilloraDesign.opacity.hairline)
    Accessible.ignored: true
}
