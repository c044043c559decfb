import QtQuick
import Quillora.Design

// A shortcut's keys drawn as keycaps, read out as one "Shortcut: …" label.
Row {
    id: caps
    property var keys: []
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: "Shortcut: " + caps.keys.join(" ")

    Repeater {
        model: caps.keys
        Rectangle {
            required property string modelData
            objectName: "keycap"
            implicitWidth: Math.max(26, label.implicitWidth + 14)
            implicitHeight: 26
            width: implicitWidth
            height: implicitHeight
            radius: 6
            color: QuilloraDesign.elevated
            border.width: 1
            border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.18)
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 1
                height: 2
                radius: 1
                color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.08)
            }
            Text {
                id: label
                anchors.centerIn: parent
                text: parent.modelData
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("callout")
                font.weight: Font.Medium
                color: QuilloraDesign.primary
            }
        }
    }
}
