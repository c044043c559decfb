import QtQuick
import Quillora.App

Host {
    width: 760
    height: 600
    property alias source: sheet.source
    AcknowledgementsView {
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
