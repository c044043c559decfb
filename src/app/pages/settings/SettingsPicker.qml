import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design

// A pop-up choice at its natural width, in the page's colours in light and dark alike.
C.ComboBox {
    implicitContentWidthPolicy: C.ComboBox.WidestText
    palette.button: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.07)
    palette.buttonText: QuilloraDesign.primary
    palette.text: QuilloraDesign.primary
    palette.window: QuilloraDesign.elevated
    palette.base: QuilloraDesign.elevated
    palette.windowText: QuilloraDesign.primary
    palette.dark: QuilloraDesign.secondary
    palette.mid: QuilloraDesign.secondary
    palette.light: QuilloraDesign.elevated
    palette.midlight: QuilloraDesign.canvas
    palette.highlight: QuilloraDesign.accent
    palette.highlightedText: QuilloraDesign.onAccent
}
