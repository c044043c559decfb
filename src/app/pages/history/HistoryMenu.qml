import QtQuick
import QtQuick.Templates as T
import Quillora.Design

// The pop-up menu of the history pages, in the design system's colours.
T.Menu {
    id: menu

    padding: 5
    // Kept inside the window: a menu of the action bar opens upwards.
    margins: 8
    implicitWidth: Math.max(180, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    delegate: HistoryMenuItem {}

    contentItem: ListView {
        implicitWidth: {
            let widest = 0
            for (let i = 0; i < count; ++i) {
                const item = menu.itemAt(i)
                if (item) widest = Math.max(widest, item.implicitWidth)
            }
            return widest
        }
        implicitHeight: contentHeight
        model: menu.contentModel
        interactive: false
        clip: true
        currentIndex: menu.currentIndex
    }

    background: Rectangle {
        color: QuilloraDesign.elevated
        radius: QuilloraDesign.radius.field
        border.width: 1
        border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                              QuilloraDesign.panelBorderOpacity(QuilloraDesign.accessibility.increasedContrast))
    }
}
