import QtQuick

// One block of the capsule's panel, stacked below the blocks before it. It slides when those
// change and fades as it comes and goes; one that appears starts in its place.
CapsuleFade {
    id: block

    // Where the block sits when the layout has settled, and how much room it takes there.
    property real place: 0
    property real extent: implicitHeight
    property real spacing: 10
    // Where the next block goes.
    readonly property real next: shown ? place + extent + spacing : place

    y: place
    height: extent
    Behavior on y {
        enabled: block.motion.running && block.visible
        NumberAnimation { duration: block.motion.duration; easing: block.motion.easing }
    }
}
