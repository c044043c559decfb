import QtQuick
import Quillora.Design

// The chip naming the project a recording belongs to; the name is shown as it is, never looked up.
Chip {
    id: chip

    property string name

    objectName: "projectChip"
    title: chip.name
    symbol: "rectangle.stack"
    tone: "neutral"
    size: "tag"
    Accessible.name: qsTr("Project %1").arg(chip.name)
}
