import QtQuick
import Quillora.Design
import Quillora.App

// The application's small shared views in one window, for their images.
Rectangle {
    id: gallery
    width: 720
    height: 420
    color: QuilloraDesign.canvas

    Column {
        x: QuilloraDesign.pageInset
        y: QuilloraDesign.pageInset
        spacing: 16

        SectionHeader { title: "Project chips" }
        Row {
            spacing: 8
            ProjectChip { objectName: "chipGarden"; name: "Garden" }
            ProjectChip { objectName: "chipKey"; name: "Save As" }
            ProjectChip { name: "A project with a rather long name" }
        }
        SectionHeader { title: "Still lifes" }
        Row {
            spacing: 24
            StillLife { objectName: "stillOyster"; subject: "StillOyster"; height: 120 }
            StillLife { objectName: "stillPencil"; subject: "StillPencil"; height: 120 }
            StillLife { objectName: "stillJar"; subject: "StillJar"; height: 120 }
            StillLife { objectName: "stillUnknown"; subject: "StillClam"; height: 120 }
        }
        Rectangle {
            width: 300
            height: 80
            color: "transparent"
            border.color: QuilloraDesign.secondary
            StillLife { objectName: "stillWide"; subject: "StillJar"; anchors.fill: parent }
        }
    }
}
