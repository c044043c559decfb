import QtQuick
import Quillora.Design

// The glass of a floating panel. X11 blurs nothing behind a window, so the glass is the canvas
// colour, translucent, on a window with an alpha channel under a compositor.
Rectangle {
    objectName: "behindWindowGlass"
    color: Qt.rgba(QuilloraDesign.canvas.r, QuilloraDesign.canvas.g, QuilloraDesign.canvas.b, 0.78)
}
