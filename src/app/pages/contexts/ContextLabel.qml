import QtQuick
import Quillora.Design

// A context shown as its symbol and its name, read by accessibility as the name alone.
Row {
    id: label

    // Shown verbatim: the caller passes the context's own name.
    property string name
    property string symbol
    property color color: QuilloraDesign.primary
    property real textSize: QuilloraDesign.textSize("body")
    // A longer name is cut at its end to fit.
    property real maximumWidth: Infinity

    objectName: "contextLabel"
    spacing: 4
    Accessible.role: Accessible.StaticText
    Accessible.name: name

    Item {
        width: 20
        height: title.implicitHeight
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true

        SymbolIcon {
            objectName: "contextLabelSymbol"
            anchors.centerIn: parent
            width: Math.round(label.textSize)
            height: width
            name: label.symbol
            color: label.color
            Accessible.ignored: true
        }
    }

    Text {
        id: title
        objectName: "contextLabelName"
        width: Math.min(implicitWidth, Math.max(0, label.maximumWidth - 24))
        text: label.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.pixelSize: label.textSize
        color: label.color
        anchors.verticalCenter: parent.verticalCenter
        Accessible.ignored: true
    }
}
