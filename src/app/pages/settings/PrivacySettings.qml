import QtQuick
import Quillora.Design
import Quillora.App

// The Privacy & Resources page: what Quillora may read and keep, and the privacy statement.
Column {
    id: page
    property alias privacy: rows.privacy
    property alias permissions: rows.permissions
    property alias files: rows.files
    signal setupRequested
    spacing: 16

    Text {
        width: page.width
        text: "What Quillora may read from other apps, and the memory and storage it may use beyond dictating. Dictation works with any of these off."
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("body")
        color: QuilloraDesign.secondary
    }
    GrantRows {
        id: rows
        objectName: "grantRows"
        width: page.width
        onSetupRequested: page.setupRequested()
    }
    RowGroup {
        width: page.width
        SettingRow {
            objectName: "privacyStatementRow"
            title: "Privacy statement"
            detail: "What Quillora records, reads, and sends, and what it never does."
            Text {
                objectName: "privacyReadOnline"
                text: "Read Online"
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.accent
                Accessible.role: Accessible.Link
                Accessible.name: text
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: SettingsLinks.openPrivacy()
                }
            }
        }
    }
}
