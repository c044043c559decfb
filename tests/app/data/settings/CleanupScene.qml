import QtQuick
import Quillora.App

Host {
    width: 720
    height: 420
    property alias settings: section.settings
    property alias privacy: section.privacy
    property alias languages: section.languages
    EverywhereCleanup {
        id: section
        objectName: "cleanup"
        width: parent.width
    }
}
