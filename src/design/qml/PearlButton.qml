import QtQuick
import QtQuick.Templates as T
import Quillora.Design

// An action button in the design system's look: primary in a floating panel, primary in a window,
// secondary, or secondary in a row. The look is chosen by PearlAction from the flags and settings.
T.Button {
    id: button

    property bool primary: false
    property bool inFloatingPanel: false
    property bool inRow: false
    property bool destructive: false
    property alias look: look

    PearlAction {
        id: look
        primary: button.primary
        inFloatingPanel: button.inFloatingPanel
        inRow: button.inRow
        destructive: button.destructive
        opaque: QuilloraDesign.accessibility.reduceTransparency
        increasedContrast: QuilloraDesign.accessibility.increasedContrast
        drawnSolid: button.SurfaceEnvironment.drawsSurfacesSolid
        enabled: button.enabled
        windowActive: button.Window.active || !button.Window.window
        pressed: button.down
    }

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: look.horizontalPadding
    rightPadding: look.horizontalPadding
    topPadding: look.verticalPadding
    bottomPadding: look.verticalPadding
    font.pixelSize: QuilloraDesign.textSize("body")
    font.weight: look.fontWeight

    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: look.labelColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        objectName: "pearlButtonBackground"
        radius: height / 2
        color: look.fillColor
        border.width: look.borderColor.a > 0 ? 1 : 0
        border.color: look.borderColor
        antialiasing: true
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "black"
            opacity: look.pressedShade
        }
    }
}
