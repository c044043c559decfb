import QtQuick
import Quillora.App

// The floating indicator's root: the capsule with 20 of padding on every side, nothing at all
// while the dictation is hidden. The host fits its panel to the reported size.
Item {
    id: indicator

    required property CapsuleModel model
    property real intensity: 1
    property real idleMotion: 0.02
    readonly property size reportedSize: Qt.size(capsule.implicitWidth + 40, capsule.implicitHeight + 40)

    visible: !model.hidden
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
    }
}
