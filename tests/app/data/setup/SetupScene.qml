import QtQuick
import Quillora.App

Item {
    width: 760
    height: 1900
    property alias controller: view.controller
    SetupView {
        id: view
        objectName: "setupView"
        anchors.fill: parent
    }
}
