import QtQuick
import Quillora.Pearl

Item {
    width: 300
    height: 300

    Flickable {
        objectName: "flick"
        anchors.fill: parent
        clip: true
        contentWidth: 300
        contentHeight: 1200

        PearlOrb {
            objectName: "orb"
            x: 100
            y: 20
            width: 96
            height: 96
            activity: 1
        }
    }
}
