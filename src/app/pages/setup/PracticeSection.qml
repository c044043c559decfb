import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The last box of Setup: try the shortcut and watch the words appear, pasted nowhere and kept
// nowhere. The capsule of a practice dictation is drawn here.
CardSurface {
    id: box
    property alias controller: backend.controller
    readonly property alias backend: backend

    implicitHeight: stack.implicitHeight + 32
    height: implicitHeight
    opacity: backend.ready ? 1 : 0.6

    PracticeSectionBackend {
        id: backend
        appState: controller ? controller.appState : null
        shortcuts: controller ? controller.shortcuts : null
        practice: controller ? controller.practice : null
        presenter: controller ? controller.presenter : null
        capture: controller ? controller.capture : null
    }

    Column {
        id: stack
        x: 16
        y: 16
        width: box.width - 32
        spacing: 14

        Row {
            width: parent.width
            spacing: 12
            PearlArtwork {
                width: 36
                height: 36
                anchors.verticalCenter: parent.verticalCenter
                Accessible.ignored: true
            }
            Column {
                width: parent.width - 36 - picker.width - 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Text {
                    text: "Try your shortcut"
                    font.pixelSize: QuilloraDesign.textSize("body")
                    font.weight: Font.Medium
                    color: QuilloraDesign.primary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "practiceInstruction"
                    width: parent.width
                    text: backend.instruction
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
            }
            DictationModePicker {
                id: picker
                objectName: "practiceModePicker"
                anchors.verticalCenter: parent.verticalCenter
                settings: box.controller ? box.controller.shortcuts : null
            }
        }

        Item {
            objectName: "practiceRhythm"
            visible: backend.showsRhythm
            width: parent.width
            height: rhythm.implicitHeight + 12
            ShortcutRhythm {
                id: rhythm
                y: 6
                width: parent.width
                keys: backend.keys
                mode: backend.mode
            }
        }

        Item {
            objectName: "practiceCapsule"
            visible: backend.area === "capsule"
            width: parent.width
            height: visible ? capsule.implicitHeight : 0
            CapsuleView {
                id: capsule
                anchors.horizontalCenter: parent.horizontalCenter
                model: backend.capsule
                intensity: box.controller && box.controller.capture ? box.controller.capture.motionIntensity : 1
                idleMotion: box.controller && box.controller.capture ? box.controller.capture.idleMotion : 0.02
            }
        }

        Column {
            objectName: "practiceResult"
            visible: backend.area === "transcript"
            width: parent.width
            spacing: 10
            TextEdit {
                objectName: "practiceTranscript"
                width: parent.width
                text: backend.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: QuilloraDesign.textSize("title3")
                color: QuilloraDesign.primary
                selectionColor: QuilloraDesign.selection
                selectedTextColor: QuilloraDesign.selectionText
            }
            Item {
                width: parent.width
                height: Math.max(resultMessage.implicitHeight, tryAgain.implicitHeight)
                Text {
                    id: resultMessage
                    objectName: "practiceResultMessage"
                    anchors.left: parent.left
                    anchors.right: tryAgain.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: backend.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
                PearlButton {
                    id: tryAgain
                    objectName: "practiceTryAgain"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Try Again"
                    enabled: backend.tryAgainEnabled
                    onClicked: backend.tryAgain()
                }
            }
        }

        Text {
            objectName: "practiceMessage"
            visible: backend.area === "message"
            width: parent.width
            text: backend.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }
}
