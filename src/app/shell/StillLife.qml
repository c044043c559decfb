import QtQuick
import Quillora.App

// A decorative picture beside a page's texts: as high as it is given, as wide as its shape asks,
// centred in any wider space. Hidden from accessibility.
Item {
    id: still

    // "StillOyster", "StillPencil" or "StillJar"; anything else shows nothing.
    property string subject

    objectName: "stillLife"
    implicitWidth: picture.implicitHeight > 0 ? height * picture.implicitWidth / picture.implicitHeight : 0
    Accessible.ignored: true

    StillLifeArtwork {
        id: artwork
        subject: still.subject
    }

    Image {
        id: picture
        objectName: "stillLifeImage"
        anchors.fill: parent
        source: artwork.source
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        smooth: true
        mipmap: true
        Accessible.ignored: true
    }
}
