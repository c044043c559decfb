import QtQuick
import Quillora.App

Host {
    width: 600
    height: 640
    property alias settings: sheet.settings
    property alias armenian: sheet.armenian
    LanguagesSheet {
        id: sheet
        objectName: "sheet"
    }
    // Opened once the scene is in its window.
    Timer {
        running: true
        interval: 0
        onTriggered: sheet.open()
    }
}
