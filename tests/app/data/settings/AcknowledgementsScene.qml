import QtQuick
import Quillora.App

Host {
    width: 760
    height: 600
    property alias source: sheet.source
    AcknowledgementsView {
        id: sheet
        objectName: "sheet"
        Component.onCompleted: open()
    }
}
