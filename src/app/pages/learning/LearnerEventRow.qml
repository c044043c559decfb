import QtQuick
import Quillora.Design
import Quillora.App

// One event of a learner run: its kind's symbol, the term, what happened, and its actions.
Item {
    id: row
    property var event
    property LearningViewBackend backend
    implicitHeight: term.implicitHeight

    Row {
        spacing: 8
        SymbolIcon {
            width: 16
            height: 13
            anchors.verticalCenter: term.verticalCenter
            name: row.event.symbol
            color: QuilloraDesign.secondary
            Accessible.ignored: true
        }
        Text {
            id: term
            objectName: "eventTerm"
            text: row.event.term
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.primary
        }
        Text {
            objectName: "eventDetail"
            anchors.baseline: term.baseline
            width: Math.max(0, Math.min(implicitWidth, row.width - term.width - actions.width - 48))
            text: row.event.detail
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: QuilloraDesign.textSize("callout")
            color: QuilloraDesign.secondary
        }
    }
    Row {
        id: actions
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        InlineAction {
            objectName: "learnAnyway"
            visible: row.event.showsLearnAnyway
            enabled: row.event.learnAnywayEnabled
            text: "Learn Anyway"
            Accessible.name: row.event.learnAnywayLabel
            onClicked: row.backend.learnAnyway(row.event.run, row.event.event)
        }
        InlineAction {
            objectName: "showDictation"
            visible: row.event.showsShowDictation
            enabled: row.event.showDictationEnabled
            text: "Show Dictation"
            Accessible.name: row.event.showDictationLabel
            onClicked: row.backend.showDictation(row.event.run, row.event.event)
        }
    }
}
