import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Templates as T
import Quillora.Design

// A modal sheet over the window's content: canvas background, centred, closed by Escape unless
// `locked`.
C.Popup {
    id: sheet
    property bool locked: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: locked ? C.Popup.NoAutoClose : (C.Popup.CloseOnEscape | C.Popup.CloseOnPressOutside)
    padding: 24
    background: Rectangle {
        color: QuilloraDesign.canvas
        radius: 12
        border.width: 1
        border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.12)
    }
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.25)
    }
}
