import QtQuick
import Quillora.Design

// The default toolbar of a page: its title at the leading edge.
Item {
    property string title
    anchors.fill: parent
    SectionHeader {
        title: parent.title
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
    }
}
