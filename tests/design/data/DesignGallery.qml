import QtQuick
import Quillora.Design

// Every shared view of the design module in one window, for the gallery images.
Item {
    id: gallery
    width: 900
    height: 1100
    property bool solidSurfaces: false

    Page {
        id: page
        objectName: "galleryPage"
        anchors.fill: parent
        title: "Design gallery"
        SurfaceEnvironment.drawsSurfacesSolid: gallery.solidSurfaces
        sidebar: Component {
            Column {
                objectName: "gallerySidebar"
                width: 180
                padding: 10
                spacing: 2
                SidebarRow { selected: true; columnFocused: true; width: 160; Text { text: "Dictations"; color: parent.parent.foreground; font: parent.parent.font } }
                SidebarRow { width: 160; Text { text: "Recordings"; color: parent.parent.foreground; font: parent.parent.font } }
                SidebarRow { selected: true; width: 160; Text { text: "Unfocused"; color: parent.parent.foreground; font: parent.parent.font } }
            }
        }

        PageHeading {
            objectName: "galleryHeading"
            title: "Settings"
            detail: "Every shared view in its states. A long explanation wraps over several lines rather than being cut short at the edge of the column."
        }
        SectionHeader { title: "Rows" }
        RowGroup {
            objectName: "galleryRows"
            SettingRow { objectName: "rowPlain"; title: "Plain row"; PearlButton { text: "Change" ; inRow: true } }
            SettingRow { objectName: "rowDone"; title: "Microphone"; detail: "Quillora can hear you."; done: true; PearlButton { text: "Open"; inRow: true } }
            SettingRow { objectName: "rowAttention"; title: "Accessibility"; detail: "Needed to paste into other applications."; done: false; PearlButton { text: "Allow"; primary: true; inRow: true } }
        }
        NoteBox {
            objectName: "galleryNote"
            Text { text: "A short note."; color: QuilloraDesign.primary; font.pixelSize: QuilloraDesign.textSize("callout") }
        }
        SectionHeader { title: "Chips and badges" }
        Flow {
            width: parent.width
            spacing: 8
            Chip { objectName: "chipTinted"; title: "Tinted"; tone: "tinted"; tint: QuilloraDesign.failure }
            Chip { objectName: "chipNeutral"; title: "Neutral" }
            Chip { objectName: "chipSelected"; title: "Selected"; tone: "selected"; size: "filter" }
            Chip { objectName: "chipOutlined"; title: "Outlined"; tone: "outlined"; size: "filter" }
            Chip { objectName: "chipTag"; title: "Tag"; size: "tag"; symbol: "rectangle.stack" }
            HistoryStatusBadge { status: "pasteSent" }
            HistoryStatusBadge { status: "copyRequired" }
            HistoryStatusBadge { status: "failed" }
            HistoryStatusBadge { status: "transcribing" }
            HistoryStatusBadge { status: "cancelled" }
        }
        SectionHeader { title: "Panel and actions" }
        PanelSurface {
            objectName: "galleryPanel"
            width: 420
            height: 84
            Row {
                anchors.centerIn: parent
                spacing: 10
                PearlButton { objectName: "panelPrimary"; text: "Paste"; primary: true; inFloatingPanel: true }
                PearlButton { text: "Done" }
                PearlButton { text: "Off"; primary: true; inFloatingPanel: true; enabled: false }
            }
        }
        Row {
            spacing: 10
            PearlButton { objectName: "windowPrimary"; text: "Retry"; primary: true }
            PearlButton { objectName: "windowSecondary"; text: "Copy" }
            InlineAction { text: "Undo"; anchors.verticalCenter: parent.verticalCenter }
            InlineAction { text: "Forget"; destructive: true; anchors.verticalCenter: parent.verticalCenter }
        }
        SectionHeader { title: "Orb glyph" }
        Row {
            spacing: 16
            PearlMark { width: 32; height: 32; phaseName: "idle"; color: QuilloraDesign.primary }
            PearlMark { width: 32; height: 32; phaseName: "transcribing"; color: QuilloraDesign.accent }
            PearlMark { width: 32; height: 32; phaseName: "recording"; color: QuilloraDesign.failure }
            PearlMark { width: 64; height: 32; phaseName: "idle"; color: QuilloraDesign.secondary }
        }
    }
}
