import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The Setup page: whether dictation is ready, what it still needs, the optional features, and the
// practice box.
Page {
    id: page
    property alias controller: backend.controller
    readonly property alias backend: backend
    title: "Setup"

    SetupViewBackend {
        id: backend
        appState: controller ? controller.appState : null
        practice: controller ? controller.practice : null
        permissions: controller ? controller.permissions : null
        speech: controller ? controller.speech : null
        history: controller ? controller.history : null
        languages: controller ? controller.languages : null
        shortcuts: controller ? controller.shortcuts : null
        privacy: controller ? controller.privacy : null
    }

    // The text of a granted permission, or the button that asks for it.
    component PermissionControl: Item {
        id: permission
        property bool granted
        signal requested
        implicitWidth: granted ? allowed.implicitWidth : allow.implicitWidth
        implicitHeight: granted ? allowed.implicitHeight : allow.implicitHeight
        width: implicitWidth
        height: implicitHeight
        Text {
            id: allowed
            visible: permission.granted
            anchors.verticalCenter: parent.verticalCenter
            text: "Allowed"
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
        PearlButton {
            id: allow
            objectName: "allow"
            visible: !permission.granted
            text: "Allow…"
            primary: true
            onClicked: permission.requested()
        }
    }

    Column {
        width: page.column.width
        spacing: 24

        PageHeading {
            objectName: "setupHeading"
            title: backend.title
            detail: backend.detail
        }

        Row {
            objectName: "storeWarning"
            visible: backend.storeWarning.length > 0
            width: parent.width
            spacing: 6
            SymbolIcon {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle"
                color: QuilloraDesign.failure
            }
            Text {
                objectName: "storeWarningText"
                width: parent.width - 20
                text: backend.storeWarning
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.failure
            }
        }

        RowGroup {
            objectName: "requirements"
            width: parent.width

            SettingRow {
                objectName: "accessibilityRow"
                title: "Accessibility"
                detail: backend.accessibilityDetail
                done: backend.accessibilityGranted
                Row {
                    spacing: 8
                    PearlButton {
                        objectName: "accessibilityCheckAgain"
                        visible: !backend.accessibilityGranted
                        text: "Check Again"
                        inRow: true
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: page.controller.refreshPermissions()
                    }
                    PermissionControl {
                        objectName: "accessibilityPermission"
                        granted: backend.accessibilityGranted
                        anchors.verticalCenter: parent.verticalCenter
                        onRequested: page.controller.requestAccessibility()
                    }
                }
            }
            SettingRow {
                objectName: "microphoneRow"
                title: "Microphone"
                detail: "Used only while you dictate or test the microphone."
                done: backend.microphoneGranted
                PermissionControl {
                    objectName: "microphonePermission"
                    granted: backend.microphoneGranted
                    onRequested: page.controller.requestMicrophone()
                }
            }
            InputVolumeWarning {
                objectName: "inputVolumeWarning"
                active: backend.microphoneGranted
                capture: page.controller ? page.controller.capture : null
            }
            SettingRow {
                objectName: "speechModelRow"
                title: "Speech model"
                detail: backend.modelDetail
                done: backend.modelReady
                Item {
                    implicitWidth: modelControls.implicitWidth
                    implicitHeight: modelControls.implicitHeight
                    Row {
                        id: modelControls
                        spacing: 8
                        Text {
                            objectName: "modelReadyText"
                            visible: backend.modelControl === "ready"
                            text: "Ready"
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.secondary
                        }
                        PearlButton {
                            objectName: "modelButton"
                            visible: backend.modelControl === "button"
                            enabled: backend.modelButtonEnabled
                            text: backend.modelButton
                            primary: true
                            onClicked: page.controller.prepareModel()
                        }
                        C.ProgressBar {
                            objectName: "modelProgress"
                            visible: backend.modelControl === "progress"
                            width: 110
                            anchors.verticalCenter: parent.verticalCenter
                            from: 0
                            to: 1
                            value: backend.progress
                            Accessible.name: "Download progress"
                        }
                        Text {
                            objectName: "modelProgressText"
                            visible: backend.modelControl === "progress"
                            anchors.verticalCenter: parent.verticalCenter
                            text: backend.progressText
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.secondary
                        }
                        C.BusyIndicator {
                            objectName: "modelSpinner"
                            visible: backend.modelControl === "spinner"
                            running: visible
                            width: 18
                            height: 18
                        }
                        PearlButton {
                            objectName: "speechModelCancel"
                            visible: backend.canCancelDownload
                            text: "Cancel"
                            inRow: true
                            anchors.verticalCenter: parent.verticalCenter
                            onClicked: backend.cancelDownload()
                        }
                    }
                }
            }
            SettingRow {
                objectName: "languagesRow"
                title: "Languages"
                detail: backend.languagesDetail
                PearlButton {
                    objectName: "languagesChange"
                    text: "Change…"
                    inRow: true
                    onClicked: backend.editingLanguages = true
                }
            }
            SettingRow {
                objectName: "shortcutRow"
                title: "Shortcut"
                detail: backend.shortcutDetail
                done: backend.shortcutDone
                ShortcutControl {
                    objectName: "shortcutControl"
                    controller: page.controller
                    settings: page.controller ? page.controller.shortcuts : null
                }
            }

            LanguagesSheet {
                id: languagesSheet
                objectName: "languagesSheet"
                settings: page.controller ? page.controller.languages : null
                armenian: page.controller ? page.controller.armenianFiles : null
                readonly property bool wanted: backend.editingLanguages
                onWantedChanged: wanted ? open() : close()
                onClosed: backend.editingLanguages = false
            }
        }

        Column {
            objectName: "features"
            width: parent.width
            spacing: 10
            SectionHeader {
                title: "Features"
            }
            Row {
                width: parent.width
                spacing: 16
                Text {
                    objectName: "featuresText"
                    width: parent.width - jar.width - 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: backend.featuresText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
                StillLife {
                    id: jar
                    subject: "StillJar"
                    height: 84
                }
            }
            GrantRows {
                objectName: "grantRows"
                width: parent.width
                privacy: page.controller ? page.controller.privacy : null
                permissions: page.controller ? page.controller.permissions : null
                files: page.controller ? page.controller.languageFiles : null
                onSetupRequested: page.controller.showSetup()
            }
            RowGroup {
                objectName: "languageModelGroup"
                visible: backend.showsLanguageModel
                width: parent.width
                LanguageModelSettings {
                    privacy: page.controller ? page.controller.privacy : null
                    files: page.controller ? page.controller.languageFiles : null
                    inUse: backend.appState ? backend.appState.languageModelInUse : true
                }
            }
        }

        PracticeSection {
            objectName: "practiceSection"
            width: parent.width
            controller: page.controller
        }
    }
}
