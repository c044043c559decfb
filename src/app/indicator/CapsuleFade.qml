import QtQuick

// A part of the capsule that fades in and out as it comes and goes with the layout's motion; fully
// faded out it takes no input and draws nothing.
Item {
    id: fade

    required property CapsuleMotion motion
    property bool shown: true

    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity {
        enabled: fade.motion.running
        NumberAnimation { duration: fade.motion.duration; easing: fade.motion.easing }
    }
}
