import QtQuick
import Quillora.Design

// The way back from a detail pushed over the list; Escape does the same.
PearlButton {
    id: button

    // "dictation" or "recording".
    property string kind: "dictation"
    signal back()

    objectName: "historyBack"
    implicitWidth: implicitHeight
    Accessible.name: kind === "recording" ? qsTr("Back to Recordings") : qsTr("Back to Dictations")
    onClicked: button.back()

    contentItem: Item {
        implicitWidth: 16
        implicitHeight: 16
        SymbolIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            name: "chevron.left"
            color: button.look.labelColor
            Accessible.ignored: true
        }
    }

    Shortcut {
        sequence: "Escape"
        enabled: button.visible && button.enabled
        onActivated: button.back()
    }
}
