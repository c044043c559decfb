import QtQuick
import QtQuick.Controls
import Quillora.App
import Quillora.Design
import Quillora.Pearl

// The floating capsule: the orb above a panel with the headline, time, chips, transcript, notes
// and buttons that the model decides.
Item {
    id: capsule

    required property CapsuleModel model
    property real intensity: 1
    property real idleMotion: 0.02
    // The orb on its solid disc even when transparency is not reduced.
    property bool opaqueOrb: false
    // True while the layout moves to a new phase or expansion.
    readonly property bool animating: layoutMotion.running
    readonly property int transitionDuration: layoutMotion.duration

    // The size the layout settles at; what is drawn may still be moving toward it.
    implicitWidth: capsule.model.panelWidth
    implicitHeight: 96 + 8 + panel.settledHeight

    function toneColor(tone) {
        if (tone === "success") return QuilloraDesign.success
        if (tone === "attention") return QuilloraDesign.attention
        if (tone === "failure") return QuilloraDesign.failure
        return QuilloraDesign.primary
    }

    // The design transition, or its short ease-out when motion is reduced, for the changes that come
    // with a new phase or expansion; other changes (a growing transcript, the time) show at once.
    CapsuleMotion {
        id: layoutMotion
        duration: capsule.model.transitionDuration(QuilloraDesign.accessibility.reduceMotion)
        easing: capsule.model.transitionEasing(QuilloraDesign.accessibility.reduceMotion)
    }
    Timer {
        id: settle
        interval: layoutMotion.duration
        onTriggered: layoutMotion.running = false
    }
    Connections {
        target: capsule.model
        function onLayoutTransition() {
            layoutMotion.running = true
            settle.restart()
        }
    }

    Item {
        width: 96
        height: 96
        x: (panel.width - width) / 2
        PearlOrb {
            objectName: "capsuleOrb"
            anchors.fill: parent
            activity: capsule.model.activity
            sessionID: capsule.model.sessionID
            intensity: capsule.intensity
            idleMotion: capsule.idleMotion
            features: capsule.model.features
            reduced: QuilloraDesign.accessibility.reduceMotion
            opaque: QuilloraDesign.accessibility.reduceTransparency || capsule.opaqueOrb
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
        // The last block's end, less its spacing, and the vertical padding.
        readonly property real settledHeight: buttonBlock.next - 10 + 28
        y: 96 + 8
        width: capsule.model.panelWidth
        height: settledHeight
        Accessible.role: Accessible.Grouping
        Behavior on width {
            enabled: layoutMotion.running
            NumberAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
        }
        Behavior on height {
            enabled: layoutMotion.running
            NumberAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
        }

        Item {
            id: content
            x: 16
            y: 14
            width: parent.width - 32

            CapsuleBlock {
                id: headerBlock
                objectName: "headerBlock"
                motion: layoutMotion
                width: content.width
                implicitHeight: Math.max(headline.implicitHeight, elapsedSlot.shown ? elapsed.implicitHeight : 0,
                                         languageSlot.shown ? languageSlot.implicitHeight : 0,
                                         contextSlot.shown ? contextSlot.implicitHeight : 0)

                Text {
                    id: headline
                    objectName: "headline"
                    text: capsule.model.headline
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("headline")
                    font.weight: Font.DemiBold
                    color: capsule.toneColor(capsule.model.headlineTone)
                    anchors.verticalCenter: parent.verticalCenter
                    Behavior on color {
                        enabled: layoutMotion.running
                        ColorAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
                    }
                }
                CapsuleFade {
                    id: elapsedSlot
                    motion: layoutMotion
                    shown: capsule.model.elapsedText.length > 0
                    x: headline.implicitWidth + 10
                    implicitWidth: elapsed.implicitWidth
                    implicitHeight: elapsed.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Behavior on x {
                        enabled: layoutMotion.running && elapsedSlot.visible
                        NumberAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
                    }
                    Text {
                        id: elapsed
                        objectName: "elapsed"
                        // A fading time keeps its last text.
                        Binding on text {
                            when: capsule.model.elapsedText.length > 0
                            value: capsule.model.elapsedText
                            restoreMode: Binding.RestoreNone
                        }
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                }
                // The chips keep to the trailing edge; the language chip moves over as the context chip
                // comes or goes.
                CapsuleFade {
                    id: languageSlot
                    motion: layoutMotion
                    shown: capsule.model.showsLanguageChip
                    property real offset: implicitWidth + (contextSlot.shown ? contextSlot.implicitWidth + 6 : 0)
                    x: headerBlock.width - offset
                    implicitWidth: languageChip.implicitWidth
                    implicitHeight: languageChip.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Behavior on offset {
                        enabled: layoutMotion.running && languageSlot.visible
                        NumberAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
                    }
                    Chip {
                        id: languageChip
                        objectName: "languageChip"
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
                }
                CapsuleFade {
                    id: contextSlot
                    motion: layoutMotion
                    shown: capsule.model.showsContextChip
                    x: headerBlock.width - implicitWidth
                    implicitWidth: contextChip.implicitWidth
                    implicitHeight: contextChip.implicitHeight
                    anchors.verticalCenter: parent.verticalCenter
                    Chip {
                        id: contextChip
                        objectName: "contextChip"
                        title: capsule.model.contextName
                        symbol: capsule.model.contextSymbol
                        tone: "selected"
                        opacity: capsule.model.contextOpacity
                        Accessible.name: capsule.model.contextLabel
                        ToolTip.text: capsule.model.contextName
                    }
                }
            }

            CapsuleBlock {
                id: draftBlock
                motion: layoutMotion
                shown: capsule.model.expanded && capsule.model.draftLabel.length > 0
                place: headerBlock.next
                width: content.width
                implicitHeight: draft.implicitHeight
                Text {
                    id: draft
                    Binding on text {
                        when: draftBlock.shown
                        value: capsule.model.draftLabel
                        restoreMode: Binding.RestoreNone
                    }
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                }
            }
            CapsuleBlock {
                id: truncationBlock
                motion: layoutMotion
                shown: capsule.model.showsTranscript && capsule.model.truncationNote.length > 0
                place: draftBlock.next
                width: content.width
                implicitHeight: truncation.implicitHeight
                Text {
                    id: truncation
                    Binding on text {
                        when: truncationBlock.shown
                        value: capsule.model.truncationNote
                        restoreMode: Binding.RestoreNone
                    }
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                }
            }
            CapsuleBlock {
                id: transcriptBlock
                objectName: "transcriptBlock"
                motion: layoutMotion
                shown: capsule.model.showsTranscript
                place: truncationBlock.next
                width: content.width
                // A box that goes away keeps its last height and text while it fades.
                Binding on implicitHeight {
                    when: capsule.model.showsTranscript
                    value: capsule.model.transcriptHeight + 24
                    restoreMode: Binding.RestoreNone
                }

                Rectangle {
                    id: transcriptBox
                    objectName: "transcriptBox"
                    width: parent.width
                    height: transcriptBlock.implicitHeight
                    radius: 12
                    color: Qt.rgba(QuilloraDesign.canvas.r, QuilloraDesign.canvas.g, QuilloraDesign.canvas.b, 0.55)
                    Accessible.name: capsule.model.transcriptLabel
                    Behavior on height {
                        enabled: layoutMotion.running && transcriptBlock.visible
                        NumberAnimation { duration: layoutMotion.duration; easing: layoutMotion.easing }
                    }

                    Flickable {
                        id: transcriptScroll
                        anchors.fill: parent
                        anchors.margins: 12
                        clip: true
                        contentWidth: width
                        contentHeight: transcript.implicitHeight + 1
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                        // A provisional text keeps its end in view; a final one stays where the user left it.
                        function followEnd() {
                            if (capsule.model.provisional)
                                contentY = Math.max(0, contentHeight - height)
                        }
                        onHeightChanged: followEnd()
                        Text {
                            id: transcript
                            objectName: "transcript"
                            width: transcriptScroll.width
                            Binding on text {
                                when: capsule.model.showsTranscript
                                value: capsule.model.transcriptText
                                restoreMode: Binding.RestoreNone
                            }
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeightMode: Text.FixedHeight
                            lineHeight: font.pixelSize * 1.2 + 4
                            font.pixelSize: QuilloraDesign.textSize("body")
                            color: capsule.model.transcriptSecondary ? QuilloraDesign.secondary : QuilloraDesign.primary
                            onTextChanged: transcriptScroll.followEnd()
                        }
                    }
                }
            }

            CapsuleBlock {
                id: notesBlock
                motion: layoutMotion
                shown: capsule.model.notes.length > 0
                place: transcriptBlock.next
                width: content.width
                implicitHeight: notesColumn.implicitHeight
                Column {
                    id: notesColumn
                    width: parent.width
                    spacing: 10
                    Repeater {
                        Binding on model {
                            when: notesBlock.shown
                            value: capsule.model.notes
                            restoreMode: Binding.RestoreNone
                        }
                        delegate: Text {
                            required property string modelData
                            width: notesColumn.width
                            text: modelData
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            maximumLineCount: 3
                            font.pixelSize: QuilloraDesign.textSize("caption")
                            color: QuilloraDesign.secondary
                        }
                    }
                }
            }

            CapsuleBlock {
                id: buttonBlock
                objectName: "buttonBlock"
                motion: layoutMotion
                shown: capsule.model.showsButtonRow
                place: notesBlock.next
                width: content.width
                implicitHeight: Math.max(leading.implicitHeight, trailing.implicitHeight)

                Row {
                    id: leading
                    spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        Binding on visible {
                            when: buttonBlock.shown
                            value: capsule.model.showsDisappearing
                            restoreMode: Binding.RestoreNone
                        }
                        text: qsTr("Disappears in a moment")
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        color: QuilloraDesign.secondary
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Repeater {
                        Binding on model {
                            when: buttonBlock.shown
                            value: capsule.model.leadingButtons
                            restoreMode: Binding.RestoreNone
                        }
                        delegate: capsuleButton
                    }
                }
                Row {
                    id: trailing
                    spacing: 8
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    Repeater {
                        Binding on model {
                            when: buttonBlock.shown
                            value: capsule.model.trailingButtons
                            restoreMode: Binding.RestoreNone
                        }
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
