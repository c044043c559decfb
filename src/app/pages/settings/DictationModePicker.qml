import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The segmented choice of how the shortcut starts and ends a dictation, at its natural size.
Row {
    id: picker
    property alias settings: backend.settings
    readonly property alias backend: backend
    spacing: 0
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Start dictation"

    DictationModePickerBackend {
        id: backend
    }

    Repeater {
        model: backend.options
        C.AbstractButton {
            id: segment
            required property var modelData
            required property int index
            readonly property bool selected: backend.mode === modelData.value
            objectName: "modeSegment-" + modelData.value
            checkable: true
            checked: selected
            implicitWidth: label.implicitWidth + 24
            implicitHeight: 26
            Accessible.role: Accessible.PageTab
            Accessible.name: modelData.title
            onClicked: backend.mode = modelData.value
            background: Rectangle {
                radius: 6
                color: segment.selected ? QuilloraDesign.accent
                                        : Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g,
                                                  QuilloraDesign.primary.b, 0.06)
                border.width: 1
                border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.1)
            }
            contentItem: Text {
                id: label
                text: segment.modelData.title
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: QuilloraDesign.textSize("callout")
                font.weight: Font.Medium
                color: segment.selected ? QuilloraDesign.onAccent : QuilloraDesign.primary
            }
        }
    }
}
