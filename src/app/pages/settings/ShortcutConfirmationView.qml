import QtQuick
import QtQuick.Controls.Basic as C
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// Confirms a usable shortcut, optionally quitting a running app that may hold it first.
ColumnLayout {
    id: view
    required property ShortcutControlBackend backend
    // The process id picked in the list; -1 for none.
    property int selectedAppID: -1
    readonly property string selectedName: {
        for (const app of backend.applications)
            if (app.id === selectedAppID) return app.name
        return ""
    }
    spacing: 18
    focus: true
    // Return does nothing here; Escape closes through the sheet.
    Keys.onReturnPressed: {}
    Keys.onEnterPressed: {}

    Text {
        objectName: "confirmTitle"
        Layout.fillWidth: true
        text: view.backend.proposalTitle
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("title2")
        font.weight: Font.Bold
        color: QuilloraDesign.primary
    }
    Text {
        objectName: "confirmExplanation"
        Layout.fillWidth: true
        text: view.backend.proposalExplanation
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("body")
        color: QuilloraDesign.primary
    }
    ColumnLayout {
        objectName: "quitDisclosure"
        visible: view.backend.applications.length > 0
        enabled: !view.backend.applying
        Layout.fillWidth: true
        spacing: 0
        property bool expanded: false
        C.AbstractButton {
            objectName: "quitDisclosureToggle"
            Layout.fillWidth: true
            implicitHeight: disclosureLabel.implicitHeight + 4
            onClicked: parent.expanded = !parent.expanded
            Accessible.role: Accessible.Button
            Accessible.name: disclosureLabel.text
            contentItem: Row {
                spacing: 6
                SymbolIcon {
                    name: parent.parent.parent.expanded ? "chevron.down" : "chevron.right"
                    color: QuilloraDesign.secondary
                    width: 10
                    height: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    id: disclosureLabel
                    text: "Quit an app that uses this shortcut…"
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                }
            }
        }
        ColumnLayout {
            objectName: "quitDisclosureContent"
            visible: parent.expanded
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 10
            Text {
                Layout.fillWidth: true
                text: "Choose an app only if you know it uses this shortcut. This list shows running apps, not detected conflicts."
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            RowLayout {
                spacing: 8
                Text {
                    text: "App"
                    font.pixelSize: QuilloraDesign.textSize("body")
                    color: QuilloraDesign.primary
                }
                SettingsPicker {
                    id: picker
                    objectName: "quitPicker"
                    Layout.preferredWidth: 260
                    textRole: "name"
                    valueRole: "id"
                    model: [{ "id": -1, "name": "Select an app" }].concat(view.backend.applications)
                    onActivated: view.selectedAppID = currentValue
                    Accessible.name: "App"
                }
            }
            Text {
                Layout.fillWidth: true
                text: "Quitting stops all of that app’s features until you reopen it. Its saved shortcuts stay unchanged."
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("caption")
                color: QuilloraDesign.secondary
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        C.BusyIndicator {
            visible: view.backend.applying
            running: visible
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
        }
        Text {
            objectName: "confirmStatus"
            Layout.fillWidth: true
            text: view.backend.applying ? "Waiting for the selected app to quit…" : view.backend.status
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }
    RowLayout {
        Layout.fillWidth: true
        enabled: !view.backend.applying
        spacing: 8
        PearlButton {
            objectName: "confirmCancel"
            text: "Cancel"
            onClicked: view.backend.dismissProposal()
        }
        Item { Layout.fillWidth: true }
        PearlButton {
            objectName: "confirmUse"
            text: "Use in Quillora"
            primary: true
            onClicked: view.backend.apply(-1)
        }
    }
    PearlButton {
        objectName: "confirmQuitAndUse"
        visible: view.selectedName.length > 0
        enabled: !view.backend.applying
        Layout.alignment: Qt.AlignRight
        text: "Quit " + view.selectedName + " and Use"
        primary: true
        onClicked: view.backend.apply(view.selectedAppID)
    }
}
