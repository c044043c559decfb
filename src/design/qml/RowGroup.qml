import QtQuick
import Quillora.Design

// A card that stacks rows with hairline dividers between them, each 16 in from the card's
// leading edge and running to its trailing edge.
CardSurface {
    id: group
    default property alias rows: stack.data
    width: parent ? parent.width : implicitWidth
    implicitHeight: stack.implicitHeight

    Column {
        id: stack
        width: group.width
    }
    Repeater {
        model: Math.max(0, stack.visibleChildren.length - 1)
        Divider {
            objectName: "rowDivider"
            required property int index
            x: 16
            width: group.width - 16
            y: stack.visibleChildren[index + 1] ? stack.visibleChildren[index + 1].y : 0
        }
    }
}
