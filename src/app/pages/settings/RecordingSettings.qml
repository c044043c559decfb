import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The Recording page: how a dictation starts, the microphone and its level test, the languages,
// numbers as digits, and the local language model.
Column {
    id: page
    property alias controller: backend.controller
    readonly property alias backend: backend
    spacing: 20

    RecordingSettingsBackend {
        id: backend
        appState: controller ? controller.appState : null
        shortcuts: controller ? controller.shortcuts : null
        capture: controller ? controller.capture : null
        microphoneCheck: controller ? controller.microphoneCheck : null
        languages: controller ? controller.languages : null
        defaults: controller ? controller.defaults : null
    }

    RowGroup {
        objectName: "recordingRows"
        width: page.width

        SettingRow {
            objectName: "recordingShortcutRow"
            title: "Shortcut"
            detail: backend.shortcutDetail
            ShortcutControl {
                objectName: "recordingShortcutControl"
                controller: page.controller
                settings: page.controller ? page.controller.shortcuts : null
            }
        }
        SettingRow {
            objectName: "startDictationRow"
            title: "Start dictation"
            detail: backend.modeDetail
            DictationModePicker {
                settings: page.controller ? page.controller.shortcuts : null
            }
        }
        SettingRow {
            objectName: "microphoneRow"
            title: "Microphone"
            detail: backend.microphoneDetail
            Row {
                spacing: 8
                PearlButton {
                    objectName: "microphoneOpenSetup"
                    visible: !backend.microphoneAllowed
                    text: "Open Setup"
                    inRow: true
                    onClicked: page.controller.showSetup()
                }
                C.ProgressBar {
                    objectName: "microphoneLevel"
                    visible: backend.microphoneAllowed && backend.testing
                    width: 90
                    anchors.verticalCenter: parent.verticalCenter
                    from: 0
                    to: 1
                    value: backend.level
                    Accessible.name: "Microphone level"
                }
                SettingsPicker {
                    id: picker
                    objectName: "microphonePicker"
                    visible: backend.microphoneAllowed && !backend.testing
                    enabled: backend.pickerEnabled
                    anchors.verticalCenter: parent.verticalCenter
                    model: backend.microphones
                    textRole: "title"
                    valueRole: "value"
                    dividerRole: "divider"
                    currentIndex: backend.chosenIndex
                    Accessible.name: "Microphone"
                    onActivated: index => {
                        backend.choose(backend.microphones[index].value)
                        currentIndex = Qt.binding(() => backend.chosenIndex)
                    }
                }
                PearlButton {
                    objectName: "microphoneTest"
                    visible: backend.microphoneAllowed
                    enabled: backend.testEnabled
                    text: backend.testButton
                    inRow: true
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: page.controller.toggleMicrophoneTest()
                }
            }
        }
        InputVolumeWarning {
            objectName: "inputVolumeWarning"
            active: backend.microphoneAllowed
            capture: page.controller ? page.controller.capture : null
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
            objectName: "numbersRow"
            title: "Numbers as digits"
            detail: backend.numbersDetail
            C.Switch {
                objectName: "numbersSwitch"
                checked: backend.numbersAsDigits
                Accessible.name: "Numbers as digits"
                onToggled: backend.numbersAsDigits = checked
            }
        }

        LanguagesSheet {
            objectName: "languagesSheet"
            settings: page.controller ? page.controller.languages : null
            armenian: page.controller ? page.controller.armenianFiles : null
            readonly property bool wanted: backend.editingLanguages
            onWantedChanged: wanted ? open() : close()
            onClosed: backend.editingLanguages = false
        }
    }

    RowGroup {
        objectName: "recordingLanguageModel"
        width: page.width
        LanguageModelSettings {
            privacy: page.controller ? page.controller.privacy : null
            files: page.controller ? page.controller.languageFiles : null
            inUse: backend.appState ? backend.appState.languageModelInUse : true
        }
    }
}
