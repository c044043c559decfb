import QtQuick
import Quillora.App

Host {
    width: 760
    height: 1040
    property alias privacy: page.privacy
    property alias permissions: page.permissions
    property alias files: page.files
    PrivacySettings {
        id: page
        width: parent.width
    }
}
