import QtQuick
import Quillora.Design

// The small pill-shaped label: a short text with an optional symbol, in a tone and a size.
Item {
    id: chip

    // Shown verbatim; callers translate keys before they pass them.
    property string title
    property string symbol
    property string tone: "neutral"
    property string size: "regular"
    property color tint: "transparent"
    property alias look: look

    readonly property real symbolSpace: symbol.length > 0 ? label.font.pixelSize + content.spacing : 0
    implicitWidth: Math.ceil(label.implicitWidth + symbolSpace + 2 * look.horizontalPadding)
    implicitHeight: Math.ceil(label.implicitHeight + 2 * look.verticalPadding)

    Accessible.role: Accessible.StaticText
    Accessible.name: title

    ChipLook {
        id: look
        toneName: chip.tone
        sizeName: chip.size
        tint: chip.tint
        accessibilityTextSize: QuilloraDesign.accessibility.accessibilityTextSize
    }

    Rectangle {
        objectName: "chipBackground"
        anchors.fill: parent
        radius: look.capsule ? height / 2 : look.cornerRadius
        color: look.fill
        border.width: look.strokeWidth
        border.color: look.stroke
        antialiasing: true
    }

    Row {
        id: content
        x: look.horizontalPadding
        y: look.verticalPadding
        spacing: 4

        SymbolIcon {
            visible: chip.symbol.length > 0
            name: chip.symbol
            color: look.foreground
            width: label.font.pixelSize
            height: width
            anchors.verticalCenter: parent.verticalCenter
            Accessible.ignored: true
        }
        Text {
            id: label
            objectName: "chipTitle"
            text: chip.title
            textFormat: Text.PlainText
            color: look.foreground
            font.pixelSize: look.fontSize
            font.weight: look.fontWeight
            maximumLineCount: look.maximumLineCount > 0 ? look.maximumLineCount : 1000
            wrapMode: look.maximumLineCount > 0 ? Text.NoWrap : Text.Wrap
            elide: look.maximumLineCount > 0 ? Text.ElideRight : Text.ElideNone
            width: Math.min(implicitWidth, Math.max(0, chip.width - 2 * look.horizontalPadding - chip.symbolSpace))
            Accessible.ignored: true
        }
    }
}
