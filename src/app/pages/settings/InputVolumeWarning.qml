import QtQuick
import Quillora.Design
import Quillora.App

// The warning row while the microphone records at a low input volume; nothing otherwise.
SettingRow {
    id: row
    property alias capture: backend.capture
    // The host places the row only while the microphone is allowed.
    property bool active: true
    readonly property alias backend: backend

    visible: active && backend.shown
    done: false
    title: "Input volume is low"
    detail: backend.detail

    InputVolumeWarningBackend {
        id: backend
    }
    PearlButton {
        objectName: "openSoundSettings"
        text: "Open Sound Settings"
        inRow: true
        onClicked: backend.openSoundSettings()
    }
}
