import QtQuick
import Quillora.Design
import Quillora.App

Host {
    width: 520
    height: 170
    property alias settings: picker.settings
    property alias keys: rhythm.keys
    property alias mode: rhythm.mode
    Column {
        width: parent.width
        spacing: 16
        DictationModePicker {
            id: picker
            objectName: "picker"
        }
        ShortcutRhythm {
            id: rhythm
            objectName: "rhythm"
            width: parent.width
        }
    }
}
