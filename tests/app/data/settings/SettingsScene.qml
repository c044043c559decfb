import QtQuick
import Quillora.App

Item {
    width: 760
    height: 1300
    property alias controller: view.controller
    SettingsView {
        id: view
        objectName: "settingsView"
        anchors.fill: parent
    }
}
