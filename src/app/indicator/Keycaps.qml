import QtQuick
import Quillora.App
import Quillora.Design

// A shortcut as a row of key caps, read aloud as one text.
Row {
    id: row

    property alias keys: caps.keys

    spacing: 5
    Accessible.role: Accessible.StaticText
    Accessible.name: caps.spokenText

    KeycapsText {
        id: caps
    }

    Repeater {
        model: caps.labels
        delegate: Item {
            required property string modelData
            objectName: "keycap"
            width: label.implicitWidth + 18
            height: label.implicitHeight + 14
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            Accessible.ignored: true

            Rectangle {
                // The hard shadow below the cap.
                anchors.fill: parent
                anchors.topMargin: 2
                anchors.bottomMargin: -2
                radius: QuilloraDesign.radius.key
                color: Qt.rgba(0, 0, 0, QuilloraDesign.opacity.shadow)
            }
            Rectangle {
                anchors.fill: parent
                radius: QuilloraDesign.radius.key
                color: QuilloraDesign.elevated
                border.width: 1
                border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                      QuilloraDesign.opacity.hairline)
            }
            Text {
                id: label
                anchors.centerIn: parent
                text: modelData
                textFormat: Text.PlainText
                font.weight: Font.DemiBold
                color: QuilloraDesign.primary
            }
        }
    }
}
