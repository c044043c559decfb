import QtQuick
import Quillora.Design
import Quillora.App

// Context labels as the contexts sidebar lists them: one per group and a few library styles.
Rectangle {
    color: QuilloraDesign.canvas
    property var contexts: []

    Column {
        x: 16
        y: 16
        spacing: 10
        Repeater {
            model: contexts
            delegate: ContextLabel {
                required property var modelData
                required property int index
                objectName: "label-" + index
                name: modelData.name
                symbol: modelData.symbol
            }
        }
    }
}
