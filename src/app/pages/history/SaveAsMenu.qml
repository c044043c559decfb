import QtQuick
import Quillora.App

// The "Save As" menu of a history entry: the export formats that suit the entry, each handed to
// the controller, which asks where to write. Inside another menu it is a submenu. Disabled while
// the entry has no text at all.
HistoryMenu {
    id: menu

    property alias controller: items.controller
    property alias entry: items.entry
    readonly property alias items: items

    objectName: "historySaveAs"
    title: items.label
    enabled: items.enabled

    SaveAsMenuModel {
        id: items
    }

    Instantiator {
        model: items
        delegate: HistoryMenuItem {
            required property string format
            required property string title
            objectName: "saveAs-" + format
            text: title
            onTriggered: items.choose(format)
        }
        onObjectAdded: (index, object) => menu.insertItem(index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}
