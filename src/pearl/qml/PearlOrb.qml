import QtQuick
import Quillora.Pearl

// The orb with its accessibility looks: an opaque disc behind it when transparency is reduced and a
// ring around it when contrast is increased. The still picture stands in when GL cannot draw it.
// `saturation` below 1 greys it, as a settled result does; the layer exists only then.
Item {
    id: orb

    property alias activity: view.activity
    property alias sessionID: view.sessionID
    property alias intensity: view.intensity
    property alias idleMotion: view.idleMotion
    property alias reduced: view.reduced
    property alias features: view.features
    property bool opaque: false
    property bool increasedContrast: false
    property color canvas: "white"
    property color foreground: "black"
    property real saturation: 1
    readonly property alias view: view

    Accessible.ignored: true

    layer.enabled: orb.saturation < 1
    layer.effect: ShaderEffect {
        property real saturation: orb.saturation
        fragmentShader: "qrc:/Quillora/Pearl/effects/saturation.frag.qsb"
    }

    Rectangle {
        visible: orb.opaque
        anchors.fill: parent
        anchors.margins: 10
        radius: width / 2
        color: orb.canvas
    }
    PearlView {
        id: view
        objectName: "pearlView"
        anchors.fill: parent
        visible: !view.unavailable
    }
    PearlPose {
        objectName: "pearlPose"
        anchors.fill: parent
        visible: view.unavailable
    }
    Rectangle {
        visible: orb.increasedContrast
        anchors.fill: parent
        anchors.margins: 11
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(orb.foreground.r, orb.foreground.g, orb.foreground.b, 0.6)
    }
}
