import QtQuick
import Quillora.Design
import Quillora.App

Host {
    width: 720
    height: 260
    property alias privacy: settings.privacy
    property alias files: settings.files
    RowGroup {
        width: parent.width
        LanguageModelSettings {
            id: settings
            objectName: "languageModelSettings"
        }
    }
}
