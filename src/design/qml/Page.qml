import QtQuick
import QtQuick.Controls
import Quillora.Design

// A window page: a 64-high toolbar, a divider, then an optional sidebar beside one scrolling
// content column at most 640 wide, 28 in from the top-leading corner, on the reading colour.
Item {
    id: page

    // With a title and no toolbar, the toolbar is the title.
    property string title
    property Component toolbar: null
    property Component sidebar: null
    default property alias content: column.data
    readonly property alias column: column
    readonly property alias scrollView: scroll

    WindowSurface {
        anchors.fill: parent
    }

    WindowToolbar {
        id: toolbarStrip
        objectName: "pageToolbar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        Loader {
            anchors.fill: parent
            sourceComponent: page.toolbar ? page.toolbar : titleToolbar
        }
    }
    Component {
        id: titleToolbar
        PageTitle { title: page.title }
    }
    Divider {
        id: topDivider
        objectName: "pageDivider"
        anchors.top: toolbarStrip.bottom
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Loader {
        id: sidebarLoader
        objectName: "pageSidebar"
        active: page.sidebar !== null
        sourceComponent: page.sidebar
        anchors.top: topDivider.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
    }
    Divider {
        id: sideDivider
        objectName: "pageSidebarDivider"
        vertical: true
        visible: sidebarLoader.active
        width: visible ? 1 : 0
        anchors.top: topDivider.bottom
        anchors.bottom: parent.bottom
        anchors.left: sidebarLoader.active ? sidebarLoader.right : parent.left
    }

    Rectangle {
        objectName: "pageReading"
        color: QuilloraDesign.reading
        anchors.top: topDivider.bottom
        anchors.bottom: parent.bottom
        anchors.left: sideDivider.visible ? sideDivider.right : parent.left
        anchors.right: parent.right

        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            contentHeight: column.implicitHeight + 2 * QuilloraDesign.pageInset
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            Column {
                id: column
                objectName: "pageColumn"
                x: QuilloraDesign.pageInset
                y: QuilloraDesign.pageInset
                width: Math.max(0, Math.min(QuilloraDesign.readingWidth, scroll.availableWidth - 2 * QuilloraDesign.pageInset))
                spacing: 16
            }
        }
    }
}
