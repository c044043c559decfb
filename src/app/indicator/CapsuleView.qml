import QtQuick
import QtQuick.Controls
import Quillora.App
import Quillora.Design
import Quillora.Pearl

// The floating capsule: the orb above a panel with the headline, time, chips, transcript, notes
// and buttons that the model decides.
Column {
    id: capsule

    required property CapsuleModel model
    property real intensity: 1
    property real idleMotion: 0.02

    spacing: 8

    function toneColor(tone) {
        if (tone === "success") return QuilloraDesign.success
        if (tone === "attention") return QuilloraDesign.attention
        if (tone === "failure") return QuilloraDesign.failure
        return QuilloraDesign.primary
    }

    // The design transition, or its short ease-out when motion is reduced.
    readonly property var motion: QuilloraDesign.transitionOf(QuilloraDesign.accessibility.reduceMotion)
    Behavior on width { NumberAnimation { duration: capsule.motion.duration; easing.type: Easing.OutCubic } }

    Item {
        width: 96
        height: 96
        anchors.horizontalCenter: parent.horizontalCenter
        PearlOrb {
            objectName: "capsuleOrb"
            anchors.fill: parent
            activity: capsule.model.activity
            sessionID: capsule.model.sessionID
            intensity: capsule.intensity
            idleMotion: capsule.idleMotion
            features: capsule.model.features
            reduced: QuilloraDesign.accessibility.reduceMotion
            opaque: QuilloraDesign.accessibility.reduceTransparency
            increasedContrast: QuilloraDesign.accessibility.increasedContrast
            canvas: QuilloraDesign.canvas
            foreground: QuilloraDesign.primary
            scale: capsule.model.settleScale
            saturation: capsule.model.settleSaturation
            opacity: capsule.model.settleOpacity
        }
    }

    PanelSurface {
        id: panel
        objectName: "capsulePanel"
        width: capsule.model.panelWidth
        height: content.implicitHeight + 28
        Accessible.role: Accessible.Grouping

        Column {
            id: content
            x: 16
            y: 14
            width: parent.width - 32
            spacing: 10

            Row {
                width: parent.width
                spacing: 10
                Text {
                    objectName: "headline"
                    text: capsule.model.headline
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("headline")
                    font.weight: Font.DemiBold
                    color: capsule.toneColor(capsule.model.headlineTone)
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "elapsed"
                    visible: capsule.model.elapsedText.length > 0
                    text: capsule.model.elapsedText
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item {
                    width: Math.max(8, content.width - x - chips.width)
                    height: 1
                }
                Row {
                    id: chips
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Chip {
                        objectName: "languageChip"
                        visible: capsule.model.showsLanguageChip
                        title: capsule.model.languageName
                        symbol: "character.bubble"
                        Accessible.name: capsule.model.languageLabel
                        TapHandler {
                            enabled: capsule.model.retryMenu.length > 0
                            onTapped: retryMenu.popup()
                        }
                        Menu {
                            id: retryMenu
                            Repeater {
                                model: capsule.model.retryMenu
                                delegate: MenuItem {
                                    required property string modelData
                                    required property int index
                                    text: modelData
                                    onTriggered: capsule.model.retryIn(index)
                                }
                            }
                        }
                    }
                    Chip {
                        objectName: "contextChip"
                        visible: capsule.model.showsContextChip
                        title: capsule.model.contextName
                        symbol: capsule.model.contextSymbol
                        tone: "selected"
                        opacity: capsule.model.contextOpacity
                        Accessible.name: capsule.model.contextLabel
                        ToolTip.text: capsule.model.contextName
                    }
                }
            }

            Text {
                visible: capsule.model.expanded && capsule.model.draftLabel.length > 0
                text: capsule.model.draftLabel
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("caption")
                color: QuilloraDesign.secondary
            }
            Text {
                visible: capsule.model.showsTranscript && capsule.model.truncationNote.length > 0
                text: capsule.model.truncationNote
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("caption")
                color: QuilloraDesign.secondary
            }
            Rectangle {
                objectName: "transcriptBox"
                visible: capsule.model.showsTranscript
                width: parent.width
                height: capsule.model.transcriptHeight + 24
                radius: 12
                color: Qt.rgba(QuilloraDesign.canvas.r, QuilloraDesign.canvas.g, QuilloraDesign.canvas.b, 0.55)
                Accessible.name: capsule.model.transcriptLabel

                Flickable {
                    id: transcriptScroll
                    anchors.fill: parent
                    anchors.margins: 12
                    clip: true
                    contentWidth: width
                    contentHeight: transcript.implicitHeight + 1
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                    Text {
                        id: transcript
                        objectName: "transcript"
                        width: transcriptScroll.width
                        text: capsule.model.transcriptText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: font.pixelSize * 1.2 + 4
                        font.pixelSize: QuilloraDesign.textSize("body")
                        color: capsule.model.transcriptSecondary ? QuilloraDesign.secondary : QuilloraDesign.primary
                        onTextChanged: {
                            // A provisional text keeps its end in view; a final one stays where the user left it.
                            if (capsule.model.provisional)
                                transcriptScroll.contentY = Math.max(0, transcriptScroll.contentHeight - transcriptScroll.height)
                        }
                    }
                }
            }

            Repeater {
                model: capsule.model.notes
                delegate: Text {
                    required property string modelData
                    width: content.width
                    text: modelData
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                }
            }

            Item {
                visible: capsule.model.showsButtonRow
                width: parent.width
                height: Math.max(leading.implicitHeight, trailing.implicitHeight)

                Row {
                    id: leading
                    spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        visible: capsule.model.showsDisappearing
                        text: qsTr("Disappears in a moment")
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        color: QuilloraDesign.secondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Repeater {
                        model: capsule.model.leadingButtons
                        delegate: capsuleButton
                    }
                }
                Row {
                    id: trailing
                    spacing: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        model: capsule.model.trailingButtons
                        delegate: capsuleButton
                    }
                }
            }
        }
    }

    Component {
        id: capsuleButton
        Loader {
            required property var modelData
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
            sourceComponent: modelData.style === "link" ? linkButton : actionButton
            property var entry: modelData
        }
    }
    Component {
        id: actionButton
        PearlButton {
            objectName: "button-" + parent.entry.name
            text: parent.entry.title
            primary: parent.entry.style === "primary"
            inFloatingPanel: parent.entry.style === "primary"
            enabled: parent.entry.enabled
            focusPolicy: Qt.NoFocus
            onClicked: capsule.model.press(parent.entry.name)
        }
    }
    Component {
        id: linkButton
        InlineAction {
            objectName: "button-" + parent.entry.name
            text: parent.entry.title
            focusPolicy: Qt.NoFocus
            onClicked: capsule.model.press(parent.entry.name)
        }
    }
}
