import QtQuick
import Quillora.Design
import Quillora.App

Host {
    width: 640
    height: 460
    property alias settings: control.settings
    SettingRow {
        id: row
        width: parent.width
        title: "Shortcut"
        detail: control.backend.summary
        ShortcutControl {
            id: control
            objectName: "control"
        }
    }
}
