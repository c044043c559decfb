import QtQuick
import Quillora.Design

// The rounded background and hairline border of a floating panel: glass, or solid canvas when
// transparency is reduced or a container asks for solid surfaces. Adds no padding or size.
Item {
    id: surface

    readonly property bool solid: QuilloraDesign.panelIsSolid(QuilloraDesign.accessibility.reduceTransparency,
                                                           surface.SurfaceEnvironment.drawsSurfacesSolid)
    default property alias content: holder.data

    Rectangle {
        objectName: "panelSolid"
        anchors.fill: parent
        visible: surface.solid
        radius: QuilloraDesign.radius.panel
        color: QuilloraDesign.canvas
        antialiasing: true
    }
    Loader {
        anchors.fill: parent
        active: !surface.solid
        sourceComponent: BehindWindowGlass { radius: QuilloraDesign.radius.panel; antialiasing: true }
    }
    Item {
        id: holder
        anchors.fill: parent
    }
    Rectangle {
        objectName: "panelBorder"
        anchors.fill: parent
        radius: QuilloraDesign.radius.panel
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                              QuilloraDesign.panelBorderOpacity(QuilloraDesign.accessibility.increasedContrast))
        antialiasing: true
    }
}
