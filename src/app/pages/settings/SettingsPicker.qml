import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design

// A pop-up choice at its natural width, in the page's colours in light and dark alike.
C.ComboBox {
    id: picker
    // A closed list keeps no rows: rows left over from a list once opened outlived the page that
    // held it when the page went, and took the window down with them.
    Binding {
        target: picker.popup.contentItem
        property: "model"
        value: picker.popup.visible ? picker.delegateModel : null
        restoreMode: Binding.RestoreNone
    }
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
