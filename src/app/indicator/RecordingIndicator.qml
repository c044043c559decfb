import QtQuick
import Quillora.App
import Quillora.Design

// The floating indicator's root: the capsule with 20 of padding on every side, nothing at all
// while the dictation is hidden. The host fits its panel to the reported size. Without a compositor
// (`composited` false) nothing behind the window shows through, so the capsule draws solid.
Item {
    id: indicator

    required property CapsuleModel model
    property real intensity: 1
    property real idleMotion: 0.02
    property bool composited: true
    readonly property size reportedSize: Qt.size(capsule.implicitWidth + 40, capsule.implicitHeight + 40)

    visible: !model.hidden
    SurfaceEnvironment.drawsSurfacesSolid: !indicator.composited
    implicitWidth: model.hidden ? 0 : reportedSize.width
    implicitHeight: model.hidden ? 0 : reportedSize.height

    CapsuleView {
        id: capsule
        objectName: "capsule"
        x: 20
        y: 20
        model: indicator.model
        intensity: indicator.intensity
        idleMotion: indicator.idleMotion
        opaqueOrb: !indicator.composited
    }
}
