import QtQuick

// How the capsule's layout moves: while `running`, sizes, positions and fades follow the design
// transition; at any other time they take their new values at once.
QtObject {
    property bool running: false
    property int duration: 0
    property var easing
}
