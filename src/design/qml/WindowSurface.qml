import QtQuick
import Quillora.Design

// The window background: the system window colour when transparency is reduced, else clear so
// the window's own material shows through.
Rectangle {
    objectName: "windowSurface"
    readonly property bool systemOpaque: QuilloraDesign.accessibility.reduceTransparency
    readonly property color tint: QuilloraDesign.accent
    color: systemOpaque ? QuilloraDesign.canvas : "transparent"
}
