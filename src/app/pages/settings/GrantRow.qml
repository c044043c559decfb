import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// One consent: its switch, a summary that expands into the full explanation, a note while a
// prerequisite is off, and the offer to delete the language model's files when it is turned off.
SettingRow {
    id: row
    property alias grant: backend.grant
    property alias privacy: backend.privacy
    property alias permissions: backend.permissions
    property alias files: backend.files
    readonly property alias backend: backend
    signal setupRequested

    objectName: "grantRow-" + backend.grant
    title: backend.title
    detail: backend.detail

    GrantRowBackend {
        id: backend
        onSetupRequested: row.setupRequested()
    }

    Row {
        spacing: 8
        PearlButton {
            objectName: "grantOpenSetup"
            visible: backend.showsOpenSetup
            text: "Open Setup"
            inRow: true
            anchors.verticalCenter: parent.verticalCenter
            onClicked: backend.openSetup()
        }
        C.AbstractButton {
            objectName: "grantDetails"
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: backend.detailsLabel
            C.ToolTip.visible: hovered
            C.ToolTip.text: backend.detailsHelp
            onClicked: backend.expanded = !backend.expanded
            contentItem: SymbolIcon {
                name: backend.expanded ? "info.circle.fill" : "info.circle"
                color: QuilloraDesign.secondary
            }
        }
        C.Switch {
            objectName: "grantSwitch"
            anchors.verticalCenter: parent.verticalCenter
            checked: backend.value
            Accessible.name: backend.title
            onToggled: {
                backend.set(checked)
                checked = Qt.binding(() => backend.value)
            }
        }
    }

    Sheet {
        id: offer
        objectName: "deleteLanguageModelOffer"
        width: 360
        padding: 20
        readonly property bool wanted: backend.offeringDelete
        onWantedChanged: wanted ? open() : close()
        onClosed: backend.offeringDelete = false
        contentItem: Column {
            spacing: 12
            Text {
                width: offer.availableWidth
                text: "Delete the language model’s files too?"
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("headline")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
            }
            Text {
                objectName: "deleteLanguageModelMessage"
                width: offer.availableWidth
                text: backend.deleteMessage
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                PearlButton {
                    objectName: "keepFiles"
                    text: "Keep Files"
                    onClicked: offer.close()
                }
                PearlButton {
                    objectName: "deleteFiles"
                    text: "Delete Files"
                    primary: true
                    destructive: true
                    onClicked: backend.deleteFiles()
                }
            }
        }
    }
}
