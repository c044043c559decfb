import QtQuick
import Quillora.Design

// The card background: an elevated rounded rectangle with a hairline border inside its edge,
// stronger with increased contrast. Adds no padding.
Item {
    id: card
    default property alias content: holder.data

    Rectangle {
        anchors.fill: parent
        radius: QuilloraDesign.radius.field
        color: QuilloraDesign.elevated
        antialiasing: true
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "cardBorder"
        anchors.fill: parent
        radius: QuilloraDesign.radius.field
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                              QuilloraDesign.cardBorderOpacity(QuilloraDesign.accessibility.increasedContrast))
        antialiasing: true
    }
}
