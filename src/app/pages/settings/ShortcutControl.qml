import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The trailing control of a "Shortcut" row: the shortcut's keycaps, recording a new one, a retry
// after a failed registration, and the sheet of a proposal waiting for confirmation.
Row {
    id: control
    property alias settings: backend.settings
    property alias controller: backend.controller
    property alias canChange: backend.canChange
    readonly property alias backend: backend
    readonly property alias sheet: sheet
    spacing: 10

    ShortcutControlBackend {
        id: backend
        appState: controller ? controller.appState : null
    }

    Rectangle {
        objectName: "shortcutRecording"
        visible: backend.capturing
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: typing.implicitWidth + 20
        implicitHeight: typing.implicitHeight + 14
        width: implicitWidth
        height: implicitHeight
        radius: 7
        color: "transparent"
        border.width: 1.5
        border.color: QuilloraDesign.accent
        Text {
            id: typing
            anchors.centerIn: parent
            text: "Type a shortcut…"
            font.pixelSize: QuilloraDesign.textSize("callout")
            font.weight: Font.Medium
            color: QuilloraDesign.accent
        }
    }
    Keycaps {
        objectName: "shortcutKeys"
        visible: !backend.capturing
        anchors.verticalCenter: parent.verticalCenter
        keys: backend.keys
    }
    PearlButton {
        objectName: "shortcutCancelCapture"
        visible: backend.capturing
        text: "Cancel"
        inRow: true
        onClicked: backend.cancelCapture()
    }
    PearlButton {
        objectName: "shortcutTryAgain"
        visible: backend.showsTryAgain
        text: "Try Again"
        inRow: true
        onClicked: backend.retry()
    }
    PearlButton {
        objectName: "shortcutChange"
        visible: !backend.capturing
        enabled: backend.canChange
        text: "Change…"
        inRow: true
        onClicked: backend.beginCapture()
    }

    onVisibleChanged: if (!visible) backend.cancelCapture()
    Component.onDestruction: backend.cancelCapture()

    Sheet {
        id: sheet
        objectName: "shortcutSheet"
        width: 530
        locked: backend.applying && backend.sheet === "confirm"
        readonly property bool wanted: backend.sheet !== ""
        onWantedChanged: wanted ? open() : close()
        Component.onCompleted: if (wanted) open()
        // However the sheet closes, the proposal goes; a no-op once it is gone.
        onClosed: backend.dismissProposal()

        contentItem: Loader {
            objectName: "shortcutSheetContent"
            focus: true
            sourceComponent: backend.sheet === "blocked" ? blocked : backend.sheet === "confirm" ? confirm : null
        }
    }

    Component {
        id: blocked
        ShortcutBlockedView {
            backend: control.backend
        }
    }
    Component {
        id: confirm
        ShortcutConfirmationView {
            backend: control.backend
        }
    }
}
