import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The General page: appearance, opening at login, and automatic update checks where the build
// has an update checker.
RowGroup {
    id: page
    property alias controller: backend.controller
    readonly property alias backend: backend

    GeneralSettingsBackend {
        id: backend
        appState: page.controller ? page.controller.appState : null
    }

    SettingRow {
        objectName: "appearanceRow"
        title: "Appearance"
        SettingsPicker {
            objectName: "appearancePicker"
            model: backend.appearances
            textRole: "label"
            valueRole: "value"
            currentIndex: backend.appearanceIndex
            implicitContentWidthPolicy: C.ComboBox.WidestText
            Accessible.name: "Appearance"
            onActivated: {
                page.controller.setAppearance(currentValue)
                currentIndex = Qt.binding(() => backend.appearanceIndex)
            }
        }
    }
    SettingRow {
        objectName: "loginRow"
        title: "Open at login"
        detail: backend.loginDetail
        C.Switch {
            objectName: "loginSwitch"
            checked: backend.appState ? backend.appState.loginEnabled : false
            Accessible.name: "Open at login"
            onToggled: {
                page.controller.setLaunchAtLogin(checked)
                // The controller settles what the switch shows.
                checked = Qt.binding(() => backend.appState ? backend.appState.loginEnabled : false)
            }
        }
    }
    SettingRow {
        objectName: "updatesRow"
        visible: backend.appState ? backend.appState.hasUpdates : false
        title: "Check for updates automatically"
        detail: backend.updatesDetail
        Row {
            spacing: 8
            PearlButton {
                objectName: "checkNow"
                text: "Check Now"
                inRow: true
                anchors.verticalCenter: parent.verticalCenter
                onClicked: page.controller.checkForUpdates()
            }
            C.Switch {
                objectName: "updatesSwitch"
                anchors.verticalCenter: parent.verticalCenter
                checked: backend.appState ? backend.appState.automaticallyChecks : false
                Accessible.name: "Check for updates automatically"
                onToggled: {
                    page.controller.setAutomaticallyChecks(checked)
                    checked = Qt.binding(() => backend.appState ? backend.appState.automaticallyChecks : false)
                }
            }
        }
    }
}
