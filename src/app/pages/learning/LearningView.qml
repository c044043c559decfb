import QtQuick
import Quillora.Design
import Quillora.App

// The Learning page: the learner's consent and status, its recent runs, and the terms it won't
// learn again.
Page {
    id: page
    property LearningViewBackend backend
    title: "Learning"

    PageHeading {
        width: page.column.width
        title: "Learning"
        detail: "When you correct a pasted word to a name or term, Quillora checks it against your recordings and adds it to your vocabulary."
    }
    RowGroup {
        width: page.column.width
        GrantRow {
            grant: "learnFromEdits"
            privacy: page.backend.privacy
            permissions: page.backend.permissions
        }
        SettingRow {
            objectName: "learningStatus"
            title: "Status"
            detail: page.backend.status
        }
    }
    Item { width: 1; height: 10 }
    Column {
        objectName: "recentActivity"
        width: page.column.width
        spacing: 10
        SectionHeader { title: "Recent activity" }
        Row {
            objectName: "noRuns"
            visible: !page.backend.hasRuns
            spacing: 18
            StillLife {
                id: still
                subject: "pencil"
                height: 96
            }
            Text {
                anchors.verticalCenter: still.verticalCenter
                width: page.column.width - still.width - 18
                text: "No learned terms yet. Terms appear here after you correct a pasted dictation."
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("body")
                color: QuilloraDesign.secondary
            }
        }
        Repeater {
            model: page.backend.runs
            CardSurface {
                id: card
                required property var modelData
                objectName: "runCard"
                width: page.column.width
                height: cardColumn.implicitHeight + 24
                Column {
                    id: cardColumn
                    x: 12
                    y: 12
                    width: card.width - 24
                    spacing: 6
                    Text {
                        text: card.modelData.date
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.primary
                    }
                    Repeater {
                        model: card.modelData.events
                        LearnerEventRow {
                            required property var modelData
                            width: cardColumn.width
                            event: modelData
                            backend: page.backend
                        }
                    }
                }
            }
        }
    }
    Item { width: 1; height: 10 }
    Column {
        objectName: "notLearningAgain"
        visible: page.backend.declined.length > 0
        width: page.column.width
        spacing: 10
        SectionHeader { title: "Not learning again" }
        Text {
            width: parent.width
            text: "Terms you removed or that were skipped. Allow one to learn it the next time you correct it."
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
        RowGroup {
            width: parent.width
            Repeater {
                model: page.backend.declined
                SettingRow {
                    id: declinedRow
                    required property string modelData
                    objectName: "declined-" + modelData
                    title: modelData
                    titleFont.family: "monospace"
                    PearlButton {
                        objectName: "allowAgain"
                        text: "Allow Again"
                        inRow: true
                        Accessible.name: "Allow " + declinedRow.modelData + " again"
                        onClicked: page.backend.allowAgain(declinedRow.modelData)
                    }
                }
            }
        }
    }
}
