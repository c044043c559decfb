import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quillora.Design
import Quillora.App

// The Dictations or Recordings page: header with search, the filter chips and the day sections,
// and the selected entry's detail beside the list, or pushed over it when the page is narrow.
FocusScope {
    id: page

    property HistoryController controller
    property string kind: "dictation"
    // The kind's history model, which the list and the detail read.
    readonly property HistoryModel model: !controller ? null
        : kind === "recording" ? controller.recordings : controller.historyModel
    readonly property alias backend: backend
    readonly property alias list: list

    objectName: "historyView"
    // Fills whatever holds it unless the holder sizes it.
    width: parent ? parent.width : 900
    height: parent ? parent.height : 600
    focus: true

    HistoryViewBackend {
        id: backend
        controller: page.controller
        kind: page.kind
        model: page.model
        navigation: page.controller ? page.controller.navigation : null
        languages: page.controller ? page.controller.languages : null
        shortcuts: page.controller ? page.controller.shortcuts : null
        contexts: page.controller ? page.controller.contexts : null
        width: page.width
        onSearchFocusedChanged: {
            if (searchFocused) field.forceActiveFocus()
            else if (field.activeFocus) list.forceActiveFocus()
        }
    }

    Component.onCompleted: backend.shown()
    Component.onDestruction: backend.hidden()

    Shortcut {
        sequence: "Ctrl+F"
        onActivated: backend.searchFocused = true
    }

    WindowSurface {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        WindowToolbar {
            Layout.fillWidth: true

            RowLayout {
                anchors.fill: parent
                spacing: 12

                SectionHeader {
                    objectName: "historyTitle"
                    title: backend.title
                    Layout.alignment: Qt.AlignVCenter
                }
                Item {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 12
                }
                Text {
                    objectName: "importProgress"
                    visible: text.length > 0
                    text: backend.importText
                    textFormat: Text.PlainText
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    color: QuilloraDesign.secondary
                }
                HistoryMenuButton {
                    id: projectPicker
                    objectName: "projectPicker"
                    visible: backend.showsProjectPicker
                    text: backend.projectTitle
                    tooltip: qsTr("Show dictations from one project")
                    Accessible.name: qsTr("Project")

                    Instantiator {
                        model: backend.projectItems
                        delegate: HistoryMenuItem {
                            required property var modelData
                            required property int index
                            objectName: "project-" + index
                            text: modelData.title
                            divider: modelData.divider
                            enabled: !modelData.divider
                            checkable: !modelData.divider
                            checked: backend.projectIndex === index
                            onTriggered: backend.chooseProject(index)
                        }
                        onObjectAdded: (index, object) => projectPicker.menu.insertItem(index, object)
                        onObjectRemoved: (index, object) => projectPicker.menu.removeItem(object)
                    }
                }

                // The search field.
                Rectangle {
                    id: search
                    objectName: "historySearch"
                    visible: !backend.showsWelcome
                    Layout.preferredWidth: 290
                    Layout.minimumWidth: 160
                    Layout.maximumWidth: 290
                    Layout.fillWidth: true
                    implicitHeight: searchRow.implicitHeight + 18
                    radius: QuilloraDesign.radius.field
                    color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                   QuilloraDesign.opacity.field)

                    RowLayout {
                        id: searchRow
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        anchors.topMargin: 9
                        anchors.bottomMargin: 9
                        spacing: 8

                        T.Button {
                            objectName: "searchButton"
                            focusPolicy: Qt.NoFocus
                            implicitWidth: 14
                            implicitHeight: 14
                            Accessible.ignored: true
                            ToolTip.visible: hovered
                            ToolTip.text: qsTr("Search transcripts")
                            ToolTip.delay: 600
                            onClicked: backend.searchFocused = true
                            contentItem: SymbolIcon {
                                name: "magnifyingglass"
                                color: QuilloraDesign.secondary
                            }
                        }
                        TextInput {
                            id: field
                            objectName: "searchField"
                            Layout.fillWidth: true
                            text: backend.query
                            clip: true
                            font.pixelSize: QuilloraDesign.textSize("body")
                            color: QuilloraDesign.primary
                            selectionColor: QuilloraDesign.selection
                            selectedTextColor: QuilloraDesign.selectionText
                            selectByMouse: true
                            Accessible.role: Accessible.EditableText
                            Accessible.name: qsTr("Search transcripts")
                            onTextEdited: backend.query = text
                            onActiveFocusChanged: if (activeFocus) backend.searchFocused = true
                            Text {
                                visible: field.text.length === 0
                                text: qsTr("Search transcripts")
                                textFormat: Text.PlainText
                                font: field.font
                                color: QuilloraDesign.secondary
                                Accessible.ignored: true
                            }
                        }
                        T.Button {
                            objectName: "clearSearch"
                            visible: backend.query.length > 0
                            focusPolicy: Qt.NoFocus
                            implicitWidth: 14
                            implicitHeight: 14
                            Accessible.role: Accessible.Button
                            Accessible.name: qsTr("Clear search")
                            onClicked: backend.query = ""
                            contentItem: SymbolIcon {
                                name: "xmark.circle.fill"
                                color: QuilloraDesign.secondary
                            }
                        }
                    }
                }
            }
        }

        Divider {
            Layout.fillWidth: true
        }

        Item {
            id: content
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Nothing of this kind is stored.
            Item {
                objectName: "historyWelcome"
                anchors.fill: parent
                visible: backend.showsWelcome

                Column {
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 56, 420)
                    spacing: 14

                    StillLife {
                        visible: !backend.isRecording
                        subject: "StillOyster"
                        height: 170
                        width: implicitWidth
                        anchors.horizontalCenter: parent.horizontalCenter
                    }
                    SymbolIcon {
                        visible: backend.isRecording
                        name: "waveform"
                        width: 40
                        height: 40
                        color: QuilloraDesign.secondary
                        anchors.horizontalCenter: parent.horizontalCenter
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "welcomeTitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: backend.welcomeTitle
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("title2")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.primary
                    }
                    Text {
                        objectName: "welcomeDetail"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: backend.welcomeDetail
                        textFormat: Text.PlainText
                        font.pixelSize: QuilloraDesign.textSize("body")
                        color: QuilloraDesign.secondary
                    }
                    PearlButton {
                        objectName: "welcomeOpen"
                        visible: backend.isRecording
                        text: qsTr("Open…")
                        anchors.horizontalCenter: parent.horizontalCenter
                        onClicked: backend.chooseFiles()
                    }
                }
            }

            // The list column: beside the detail when wide, alone (and pushed over) when narrow.
            ColumnLayout {
                id: listColumn
                objectName: "historyListColumn"
                visible: !backend.showsWelcome && (backend.wide || !backend.pushed)
                x: 0
                width: backend.wide ? 320 : content.width
                height: content.height
                spacing: 0
                Accessible.role: Accessible.Grouping

                Row {
                    objectName: "filterChips"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 8

                    Repeater {
                        model: backend.chips
                        delegate: T.Button {
                            id: chipButton
                            required property var modelData
                            objectName: "chip-" + modelData.key
                            implicitWidth: implicitContentWidth
                            implicitHeight: implicitContentHeight
                            padding: 0
                            focusPolicy: Qt.NoFocus
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.title
                            Accessible.selected: modelData.on
                            onClicked: backend.chooseChip(modelData.key)
                            contentItem: Chip {
                                title: chipButton.modelData.title
                                tone: chipButton.modelData.on ? "selected" : "outlined"
                                size: "filter"
                            }
                        }
                    }
                }

                ListView {
                    id: list
                    objectName: "historyList"
                    visible: backend.hasEntries
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    focus: true
                    model: backend.list
                    currentIndex: backend.selectedRow
                    highlightFollowsCurrentItem: false
                    keyNavigationEnabled: false
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: true
                    Accessible.role: Accessible.List
                    Accessible.name: backend.title
                    ScrollBar.vertical: ScrollBar {}

                    Keys.onUpPressed: {
                        backend.moveSelection(-1)
                        list.positionViewAtIndex(backend.selectedRow, ListView.Contain)
                    }
                    Keys.onDownPressed: {
                        backend.moveSelection(1)
                        list.positionViewAtIndex(backend.selectedRow, ListView.Contain)
                    }
                    Keys.onReturnPressed: backend.open(backend.selectedID)
                    Keys.onEnterPressed: backend.open(backend.selectedID)

                    section.property: "day"
                    section.criteria: ViewSection.FullString
                    section.delegate: Item {
                        required property string section
                        width: ListView.view.width
                        height: 30
                        Text {
                            objectName: "dayLabel"
                            x: 14
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 4
                            text: parent.section
                            textFormat: Text.PlainText
                            font.pixelSize: QuilloraDesign.textSize("caption")
                            font.weight: Font.DemiBold
                            color: QuilloraDesign.secondary
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                    }

                    delegate: Item {
                        id: rowItem
                        required property string entryID
                        required property bool isRecording
                        required property string name
                        required property string subtitle
                        required property string text
                        required property bool placeholderShown
                        required property string spoken
                        required property string time
                        required property string length
                        required property string app
                        required property string language
                        required property string project
                        required property string status
                        readonly property bool selected: backend.selectedID === entryID

                        width: ListView.view.width
                        height: row.implicitHeight + 4
                        objectName: "row-" + entryID

                        Rectangle {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            anchors.topMargin: 2
                            anchors.bottomMargin: 2
                            radius: QuilloraDesign.radius.row
                            color: rowItem.selected ? QuilloraDesign.selection : "transparent"
                        }

                        HistoryRow {
                            id: row
                            x: 8
                            y: 2
                            width: parent.width - 16
                            isRecording: rowItem.isRecording
                            name: rowItem.name
                            subtitle: rowItem.subtitle
                            text: rowItem.text
                            placeholderShown: rowItem.placeholderShown
                            spoken: rowItem.spoken
                            time: rowItem.time
                            length: rowItem.length
                            app: rowItem.app
                            language: rowItem.language
                            project: rowItem.project
                            status: rowItem.status
                            showsLanguage: backend.showsLanguage
                            selected: rowItem.selected
                        }

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: mouse => {
                                list.forceActiveFocus()
                                backend.selectID(rowItem.entryID)
                                if (mouse.button === Qt.RightButton) rowMenu.openFor(rowItem.entryID)
                                else if (!backend.wide) backend.open(rowItem.entryID)
                            }
                            onDoubleClicked: mouse => {
                                if (mouse.button === Qt.LeftButton) backend.open(rowItem.entryID)
                            }
                        }
                    }

                    footer: Item {
                        width: ListView.view.width
                        height: backend.hasMore ? loadMore.implicitHeight + 24 : 8
                        PearlButton {
                            id: loadMore
                            objectName: "loadMore"
                            visible: backend.hasMore
                            text: qsTr("Load more")
                            anchors.centerIn: parent
                            onClicked: backend.loadMore()
                        }
                    }
                }

                // The list is empty although entries are stored.
                Item {
                    objectName: "historyEmptyList"
                    visible: !backend.hasEntries
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Column {
                        anchors.centerIn: parent
                        width: parent.width - 40
                        spacing: 8
                        SymbolIcon {
                            name: "magnifyingglass"
                            width: 30
                            height: 30
                            anchors.horizontalCenter: parent.horizontalCenter
                            color: QuilloraDesign.secondary
                            Accessible.ignored: true
                        }
                        Text {
                            objectName: "emptyTitle"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: backend.emptyTitle
                            textFormat: Text.PlainText
                            font.pixelSize: QuilloraDesign.textSize("title3")
                            font.weight: Font.DemiBold
                            color: QuilloraDesign.primary
                        }
                        Text {
                            objectName: "emptyDetail"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: backend.emptyDetail
                            textFormat: Text.PlainText
                            font.pixelSize: QuilloraDesign.textSize("body")
                            color: QuilloraDesign.secondary
                        }
                    }
                }
            }

            Divider {
                visible: !backend.showsWelcome && backend.wide
                vertical: true
                x: 320
                height: content.height
                width: 1
            }

            HistoryDetail {
                id: detailPane
                objectName: "historyDetail"
                visible: !backend.showsWelcome && (backend.wide || backend.pushed)
                x: backend.wide ? 321 : 0
                width: backend.wide ? content.width - 321 : content.width
                height: content.height
                controller: page.controller
                kind: page.kind
                model: page.model
                entry: backend.selected
                place: backend.selectedPlace
                showsBack: !backend.wide
                Accessible.name: backend.wide ? backend.detailLabel : ""
                onDeleteRequested: entry => backend.requestDeleteEntry(entry)
                onBack: backend.back()
            }
        }
    }

    HistoryMenu {
        id: rowMenu
        objectName: "rowMenu"
        property string entryID
        property var items: ({})
        function openFor(id) {
            entryID = id
            items = backend.menuItems(id)
            if (items.valid) popup()
        }

        HistoryMenuItem {
            objectName: "menuCopy"
            text: qsTr("Copy")
            enabled: !!rowMenu.items.copy
            onTriggered: backend.copy(rowMenu.entryID)
        }
        SaveAsMenu {
            controller: page.controller
            entry: rowMenu.entryID.length > 0 ? backend.entryPointer(rowMenu.entryID) : null
        }
        HistoryMenuItem {
            objectName: "menuOpen"
            text: qsTr("Open transcript")
            onTriggered: backend.open(rowMenu.entryID)
        }
        HistoryMenuItem {
            objectName: "menuShowRecording"
            text: qsTr("Show Recording in Files")
            enabled: !!rowMenu.items.show
            onTriggered: backend.showRecording(rowMenu.entryID)
        }
        HistoryMenuItem {
            objectName: "menuDelete"
            text: qsTr("Delete…")
            destructive: true
            enabled: !!rowMenu.items["delete"]
            onTriggered: backend.requestDelete(rowMenu.entryID)
        }
    }

    component Alert: Dialog {
        id: alert
        property string message
        // Opens while true; any dismissal reports `closed`, which clears what it shows.
        property bool shown: false
        onShownChanged: shown ? open() : close()
        Component.onCompleted: if (shown) open()
        modal: true
        anchors.centerIn: Overlay.overlay
        width: Math.min(page.width - 40, 380)
        padding: 20
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            color: QuilloraDesign.elevated
            radius: QuilloraDesign.radius.panel
            border.width: 1
            border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b,
                                  QuilloraDesign.panelBorderOpacity(QuilloraDesign.accessibility.increasedContrast))
        }
        header: Text {
            width: alert.width
            text: alert.title
            textFormat: Text.PlainText
            topPadding: 20
            leftPadding: 20
            rightPadding: 20
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("headline")
            font.weight: Font.DemiBold
            color: QuilloraDesign.primary
            Accessible.role: Accessible.Heading
        }
        contentItem: Text {
            objectName: "alertMessage"
            width: alert.availableWidth
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: QuilloraDesign.textSize("body")
            color: QuilloraDesign.secondary
        }
    }

    Alert {
        id: deleteAlert
        objectName: "deleteAlert"
        title: backend.deleteTitle
        message: backend.deleteMessage
        shown: backend.deleting !== null
        onClosed: backend.cancelDelete()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            spacing: 10
            padding: 20
            topPadding: 0
            PearlButton {
                objectName: "alertDelete"
                text: qsTr("Delete")
                destructive: true
                primary: true
                enabled: backend.deleteEnabled
                onClicked: backend.confirmDelete()
            }
            PearlButton {
                objectName: "alertCancel"
                text: qsTr("Cancel")
                onClicked: backend.cancelDelete()
            }
        }
    }

    Alert {
        id: errorAlert
        objectName: "errorAlert"
        title: qsTr("That didn’t work")
        message: backend.errorText
        shown: backend.errorText.length > 0 && backend.deleting === null
        onClosed: backend.clearError()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 20
            topPadding: 0
            PearlButton {
                objectName: "errorOK"
                text: qsTr("OK")
                primary: true
                onClicked: backend.clearError()
            }
        }
    }

    Alert {
        id: importAlert
        objectName: "importAlert"
        title: qsTr("Couldn’t import")
        message: backend.importErrorText
        shown: backend.importErrorText.length > 0 && backend.errorText.length === 0 && backend.deleting === null
        onClosed: backend.clearImportError()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 20
            topPadding: 0
            PearlButton {
                objectName: "importOK"
                text: qsTr("OK")
                primary: true
                onClicked: backend.clearImportError()
            }
        }
    }
}
