import QtQuick
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// Why a typed shortcut can't be used now, with Accessibility, another try or Cancel.
ColumnLayout {
    id: view
    required property ShortcutControlBackend backend
    readonly property bool needsAccessibility: backend.blocker === "needsAccessibility"
    spacing: 18
    focus: true

    Keys.onReturnPressed: needsAccessibility ? backend.allowAccessibility() : backend.captureAnother()
    Keys.onEnterPressed: needsAccessibility ? backend.allowAccessibility() : backend.captureAnother()

    RowLayout {
        spacing: 14
        SymbolIcon {
            objectName: "blockedSymbol"
            name: view.needsAccessibility ? "lock.shield" : "exclamationmark.triangle.fill"
            color: QuilloraDesign.attention
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Accessible.ignored: true
        }
        Text {
            objectName: "blockedTitle"
            Layout.fillWidth: true
            text: view.backend.proposalTitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("title2")
            font.weight: Font.Bold
            color: QuilloraDesign.primary
        }
    }
    Keycaps {
        objectName: "blockedKeys"
        keys: view.backend.proposalKeys
    }
    Text {
        objectName: "blockedExplanation"
        Layout.fillWidth: true
        text: view.backend.proposalExplanation
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: QuilloraDesign.textSize("body")
        color: QuilloraDesign.primary
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        PearlButton {
            objectName: "blockedCancel"
            text: "Cancel"
            onClicked: view.backend.dismissProposal()
        }
        Item { Layout.fillWidth: true }
        PearlButton {
            objectName: "blockedChooseAnother"
            text: "Choose Another…"
            primary: !view.needsAccessibility
            onClicked: view.backend.captureAnother()
        }
        PearlButton {
            objectName: "blockedAllow"
            visible: view.needsAccessibility
            text: "Allow Accessibility…"
            primary: true
            onClicked: view.backend.allowAccessibility()
        }
    }
}
