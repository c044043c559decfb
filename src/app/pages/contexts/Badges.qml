import QtQuick
import Quillora.Design

// A sidebar row's badges: "New", then the dot of a recent detection.
Row {
    property bool isNew: false
    property bool detected: false
    spacing: 6
    Text {
        visible: parent.isNew
        anchors.verticalCenter: parent.verticalCenter
        text: "New"
        font.pixelSize: QuilloraDesign.textSize("caption")
        font.weight: Font.DemiBold
        color: QuilloraDesign.selectionText
    }
    Rectangle {
        objectName: "detectedDot"
        visible: parent.detected
        anchors.verticalCenter: parent.verticalCenter
        width: 7
        height: 7
        radius: 3.5
        color: QuilloraDesign.success
        Accessible.role: Accessible.Graphic
        Accessible.name: "Detected in the last few minutes"
    }
}
