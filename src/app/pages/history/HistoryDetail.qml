import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// One dictation or recording in full: its facts, versions and feedback, the transcript or timed
// lines, and the action bar. Drawn edge to edge on the reading colour.
Rectangle {
    id: page

    property HistoryController controller
    property string kind: "dictation"
    // The history model that lists the entry.
    property HistoryModel model: null
    property QtObject entry: null
    property string place
    // Given when the detail is pushed over the list.
    property bool showsBack: false
    readonly property alias backend: detail
    readonly property alias feedback: feedback

    signal deleteRequested(QtObject entry)
    signal back()

    objectName: "historyDetail"
    color: QuilloraDesign.reading

    HistoryDetailBackend {
        id: detail
        controller: page.controller
        kind: page.kind
        entry: page.entry
        place: page.place
        model: page.model
        defaults: page.controller ? page.controller.defaults : null
        languages: page.controller ? page.controller.languages : null
    }

    HistoryFeedbackBackend {
        id: feedback
        controller: page.controller
        entry: page.entry
        model: page.model
        contexts: page.controller ? page.controller.contexts : null
    }

    // Nothing selected.
    Item {
        anchors.fill: parent
        visible: !detail.hasEntry

        Column {
            anchors.centerIn: parent
            spacing: 8
            width: Math.min(parent.width - 56, 360)
            SymbolIcon {
                name: "text.alignleft"
                width: 36
                height: 36
                anchors.horizontalCenter: parent.horizontalCenter
                color: QuilloraDesign.secondary
                Accessible.ignored: true
            }
            Text {
                objectName: "detailEmptyTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: detail.emptyTitle
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("title3")
                font.weight: Font.DemiBold
                color: QuilloraDesign.primary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: detail.emptyDetail
                textFormat: Text.PlainText
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.secondary
            }
        }

        BackButton {
            visible: page.showsBack && !detail.hasEntry
            kind: page.kind
            x: 28
            y: 28
            onBack: page.back()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: detail.hasEntry

        // Header
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 28
            spacing: 12

            BackButton {
                visible: page.showsBack && detail.hasEntry
                kind: page.kind
                Layout.alignment: Qt.AlignTop
                onBack: page.back()
            }

            ColumnLayout {
                id: facts
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 10

                Text {
                    objectName: "detailName"
                    visible: detail.isRecording
                    Layout.fillWidth: true
                    text: detail.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: QuilloraDesign.textSize("title2")
                    font.weight: Font.DemiBold
                    color: QuilloraDesign.primary
                }
                Row {
                    visible: detail.isRecording && detail.fileLine.length > 0
                    spacing: 6
                    SymbolIcon {
                        name: "doc"
                        width: 13
                        height: 13
                        anchors.verticalCenter: parent.verticalCenter
                        color: QuilloraDesign.secondary
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "detailFileLine"
                        text: detail.fileLine
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        width: Math.min(implicitWidth, facts.width - 19)
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                }

                Row {
                    spacing: 6
                    Text {
                        objectName: "detailTime"
                        text: detail.timeText
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                    Text {
                        text: "·"
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "detailDuration"
                        text: detail.durationText
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                }

                Row {
                    spacing: 8
                    HistoryStatusBadge {
                        objectName: "detailStatus"
                        status: detail.status
                        text: detail.badgeText
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    ProjectChip {
                        objectName: "detailProject"
                        visible: detail.project.length > 0
                        name: detail.project
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Row {
                        visible: detail.languageText.length > 0
                        spacing: 4
                        anchors.verticalCenter: parent.verticalCenter
                        SymbolIcon {
                            name: "character.bubble"
                            width: 13
                            height: 13
                            anchors.verticalCenter: parent.verticalCenter
                            color: QuilloraDesign.secondary
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "detailLanguage"
                            text: detail.languageText
                            textFormat: Text.PlainText
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.secondary
                        }
                    }
                }

                Text {
                    objectName: "detailContext"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: detail.contextSummary
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }

                TranscriptVersionSwitch {
                    visible: detail.showsVersions
                    detail: detail
                }

                Repeater {
                    model: detail.failures
                    delegate: Text {
                        required property string modelData
                        objectName: "detailFailure"
                        Layout.fillWidth: true
                        text: modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                }

                SettingsLines {
                    visible: !detail.isRecording && (feedback.settingsSummary.length > 0 || page.place.length > 0)
                    Layout.fillWidth: true
                    feedback: feedback
                    place: page.place
                }

                FeedbackLines {
                    visible: !detail.isRecording && (feedback.feedbackLines.length > 0 || feedback.learnedTerms.length > 0)
                    Layout.fillWidth: true
                    feedback: feedback
                }

                TranscriptionProgress {
                    visible: detail.showsProgress
                    detail: detail
                }
            }

            HistoryMenuButton {
                id: actions
                objectName: "transcriptActions"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 28
                symbol: "ellipsis"
                showsIndicator: false
                Accessible.name: qsTr("Transcript actions")

                SaveAsMenu {
                    controller: page.controller
                    entry: page.entry
                }
                HistoryMenuItem {
                    objectName: "actionsShowRecording"
                    text: qsTr("Show Recording in Files")
                    enabled: detail.showRecordingEnabled
                    onTriggered: detail.showRecording()
                }
                HistoryMenuItem {
                    divider: true
                    enabled: false
                }
                HistoryMenuItem {
                    objectName: "actionsDelete"
                    text: qsTr("Delete…")
                    destructive: true
                    enabled: detail.deleteEnabled
                    onTriggered: page.deleteRequested(page.entry)
                }

            }
        }

        // Body: the note, then the transcript as a list that lays out only what is in view, so a
        // long entry opens at once.
        TranscriptPieces {
            id: pieces
            entry: page.entry
            body: detail.body
        }

        ListView {
            id: body
            objectName: "historyTranscript"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: pieces
            spacing: detail.body === "segments" ? 8 : 0
            ScrollBar.vertical: ScrollBar {
                policy: ScrollBar.AsNeeded
            }

            header: Item {
                width: body.width
                height: reasonBox.visible ? reasonBox.height + 18 : 0
                NoteBox {
                    id: reasonBox
                    visible: detail.reason.length > 0
                    x: 28
                    width: parent.width - 56
                    TextEdit {
                        objectName: "detailReason"
                        width: parent.width
                        text: detail.reason
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                    }
                }
            }
            footer: Item {
                width: body.width
                height: 28
            }
            delegate: TranscriptLine {
                x: 28
                width: body.width - 56
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        // Action bar: one row while the caption has room beside the buttons, else the caption and
        // Copy make a second row under them.
        ColumnLayout {
            id: actionBar
            objectName: "historyActionBar"
            Layout.fillWidth: true
            Layout.margins: 22
            spacing: 10
            readonly property real captionRoom: 160
            readonly property real buttonsWidth: listenButton.implicitWidth
                + (detail.isRecording ? transcribeControls.implicitWidth : retryControls.implicitWidth)
                + copyButton.implicitWidth + 3 * actionRow.spacing
            readonly property bool stacked: width < buttonsWidth + (detail.isRecording ? 0 : captionRoom)

            RowLayout {
                id: actionRow
                Layout.fillWidth: true
                spacing: 10

                HistoryActionButton {
                    id: listenButton
                    objectName: "historyListen"
                    text: detail.listenLabel
                    symbol: detail.listenSymbol
                    enabled: detail.canListen
                    onClicked: detail.listen()
                }

                TranscribeAgainControls {
                    id: transcribeControls
                    visible: detail.isRecording
                    detail: detail
                }

                RetryControls {
                    id: retryControls
                    visible: !detail.isRecording
                    detail: detail
                    feedback: feedback
                }
            }

            // The caption and Copy: the end of the one row, or the second row.
            RowLayout {
                parent: actionBar.stacked ? actionBar : actionRow
                Layout.fillWidth: true
                spacing: 10

                Text {
                    objectName: "retryCaption"
                    visible: !detail.isRecording
                    text: detail.retryCaption
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("caption")
                    color: QuilloraDesign.secondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    HoverHandler {
                        id: retryCaptionHover
                    }
                    ToolTip.visible: retryCaptionHover.hovered && truncated
                    ToolTip.text: text
                }

                Item {
                    visible: detail.isRecording
                    Layout.fillWidth: true
                }

                HistoryActionButton {
                    id: copyButton
                    objectName: "historyCopy"
                    primary: true
                    text: qsTr("Copy")
                    symbol: "doc.on.doc"
                    enabled: detail.canCopy
                    onClicked: detail.copy()
                }
            }
        }
    }
}
