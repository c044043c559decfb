import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App
import Quillora.Pearl

// The Advanced page: how the orb moves, the voice calibration with its live preview, the models'
// files, the acknowledgements, and why Show in Files showed nothing.
Column {
    id: page
    property alias controller: backend.controller
    readonly property alias backend: backend
    readonly property var capture: controller ? controller.capture : null
    spacing: 24

    AdvancedSettingsBackend {
        id: backend
        appState: controller ? controller.appState : null
        capture: controller ? controller.capture : null
        microphoneCheck: controller ? controller.microphoneCheck : null
        speech: controller ? controller.speech : null
        armenianFiles: controller ? controller.armenianFiles : null
        languages: controller ? controller.languages : null
    }

    // A low word, a 180-wide slider and a high word.
    component Scale: Row {
        id: scale
        property string low
        property string high
        property real from: 0
        property real to: 1
        property real value: 0
        property string label
        signal moved(real value)
        spacing: 8
        Accessible.role: Accessible.Slider
        Accessible.name: label
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: scale.low
            font.pixelSize: QuilloraDesign.textSize("caption")
            color: QuilloraDesign.secondary
        }
        C.Slider {
            objectName: "scaleSlider"
            width: 180
            anchors.verticalCenter: parent.verticalCenter
            from: scale.from
            to: scale.to
            stepSize: 0
            value: scale.value
            Accessible.name: scale.label
            onMoved: scale.moved(value)
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: scale.high
            font.pixelSize: QuilloraDesign.textSize("caption")
            color: QuilloraDesign.secondary
        }
    }

    Column {
        width: page.width
        spacing: 10
        SectionHeader {
            title: "Recording indicator"
        }
        RowGroup {
            width: parent.width
            SettingRow {
                objectName: "motionRow"
                title: "Motion"
                Scale {
                    objectName: "motionScale"
                    low: "Calm"
                    high: "Lively"
                    from: 0
                    to: 2
                    label: "Indicator motion"
                    value: page.capture ? page.capture.motionIntensity : 1
                    onMoved: v => page.capture.motionIntensity = v
                }
            }
            SettingRow {
                objectName: "quietRow"
                title: "Movement when quiet"
                Scale {
                    objectName: "quietScale"
                    low: "Still"
                    high: "Drifting"
                    from: 0
                    to: 1
                    label: "Movement when quiet"
                    value: page.capture ? page.capture.idleMotion : 0.02
                    onMoved: v => page.capture.idleMotion = v
                }
            }
            SettingRow {
                objectName: "calibrationRow"
                title: "Voice calibration"
                detail: backend.calibrationDetail
                Row {
                    spacing: 8
                    PearlButton {
                        objectName: "calibrationCancel"
                        visible: backend.calibrating
                        text: "Cancel"
                        inRow: true
                        onClicked: page.controller.stopCalibration()
                    }
                    PearlButton {
                        objectName: "calibrationReset"
                        visible: backend.showsReset
                        enabled: backend.resetEnabled
                        text: "Reset"
                        inRow: true
                        onClicked: page.controller.resetCalibration()
                    }
                    PearlButton {
                        objectName: "calibrate"
                        visible: !backend.calibrating
                        enabled: backend.calibrateEnabled
                        text: "Calibrate…"
                        inRow: true
                        onClicked: page.controller.startCalibration()
                    }
                }
            }
        }
        Row {
            objectName: "calibrationPreview"
            visible: backend.calibrating
            x: 16
            width: parent.width - 32
            spacing: 16
            PearlOrb {
                width: 72
                height: 72
                anchors.verticalCenter: parent.verticalCenter
                activity: 1
                intensity: page.capture ? page.capture.motionIntensity : 1
                idleMotion: page.capture ? page.capture.idleMotion : 0.02
                features: backend.features
                reduced: QuilloraDesign.accessibility.reduceMotion
                opaque: QuilloraDesign.accessibility.reduceTransparency
                increasedContrast: QuilloraDesign.accessibility.increasedContrast
                canvas: QuilloraDesign.canvas
                foreground: QuilloraDesign.primary
            }
            C.ProgressBar {
                objectName: "calibrationProgress"
                width: parent.width - 72 - 16
                anchors.verticalCenter: parent.verticalCenter
                from: 0
                to: backend.calibrationTotal
                value: backend.calibrationElapsed
                Accessible.name: "Calibration progress"
            }
        }
    }

    Column {
        width: page.width
        spacing: 10
        SectionHeader {
            title: "Speech model"
        }
        RowGroup {
            width: parent.width
            SettingRow {
                objectName: "speechModelRow"
                title: "Qwen3-ASR 1.7B"
                detail: backend.speechDetail
                Row {
                    spacing: 8
                    ModelFilesRowBackend {
                        id: speechFiles
                        files: page.controller ? page.controller.speechFiles : null
                    }
                    ModelUpdateControls {
                        backend: speechFiles
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    PearlButton {
                        objectName: "speechShowInFiles"
                        text: "Show in Files"
                        inRow: true
                        anchors.verticalCenter: parent.verticalCenter
                        onClicked: backend.revealSpeechModel()
                    }
                }
            }
        }
    }

    Column {
        width: page.width
        spacing: 10
        SectionHeader {
            title: "Cleanup model"
        }
        ModelFilesRow {
            id: cleanupRow
            objectName: "cleanupModelRow"
            width: parent.width
            files: page.controller ? page.controller.languageFiles : null
            statusKind: "languageModel"
            title: "Qwen3-4B Instruct"
            deleteTitle: "Delete the cleanup model?"
            deleteConsequence: "Local model cleanup stops working until you download it again"
        }
        Connections {
            target: cleanupRow.backend
            function onRevealRequested(path) { page.controller.reveal(path) }
        }
    }

    Column {
        objectName: "armenianSection"
        visible: backend.showsArmenian
        width: page.width
        spacing: 10
        SectionHeader {
            title: "Armenian speech model"
        }
        ModelFilesRow {
            id: armenianRow
            objectName: "armenianModelRow"
            width: parent.width
            files: page.controller ? page.controller.armenianFiles : null
            statusKind: "armenian"
            title: "Armenian speech model"
            deleteTitle: "Delete the Armenian speech model?"
            deleteConsequence: "Dictation in Armenian stops working until you download it again"
        }
        Connections {
            target: armenianRow.backend
            function onRevealRequested(path) { page.controller.reveal(path) }
        }
    }

    Column {
        width: page.width
        spacing: 10
        SectionHeader {
            title: "Acknowledgements"
        }
        RowGroup {
            width: parent.width
            SettingRow {
                objectName: "acknowledgementsRow"
                title: "Open-source software"
                detail: "Quillora is built with open-source packages and uses Qwen3 models by the Qwen team, with Quillora’s Armenian speech model. See their licenses and credits."
                PearlButton {
                    objectName: "showAcknowledgements"
                    text: "Show…"
                    inRow: true
                    onClicked: backend.showingAcknowledgements = true
                }
            }
        }
    }

    AcknowledgementsView {
        objectName: "acknowledgements"
        source: ":/THIRD_PARTY_NOTICES.md"
        readonly property bool wanted: backend.showingAcknowledgements
        onWantedChanged: wanted ? open() : close()
        onClosed: backend.showingAcknowledgements = false
    }

    ErrorSheet {
        objectName: "revealError"
        title: "That didn’t work"
        message: page.controller ? page.controller.revealError : ""
        onDismissed: if (page.controller) page.controller.dismissRevealError()
    }
}
