import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The Contexts page: All Apps and every writing style, project and chat in the sidebar, and the
// editor of the selected one or the All Apps defaults beside it.
Page {
    id: page
    property ContextsViewBackend backend
    title: "Contexts"

    Component.onCompleted: if (backend) backend.enter()
    Component.onDestruction: if (backend) backend.leave()

    sidebar: Component {
        FocusScope {
            id: sidebar
            objectName: "contextsSidebar"
            width: 240
            activeFocusOnTab: true

            KeyboardSelection {
                id: keys
                target: sidebar
                items: page.backend.keyboardItems
                selection: page.backend.selected
                onSelectionChanged: page.backend.selected = selection
            }

            Column {
                id: top
                x: 8
                y: 8
                width: sidebar.width - 16
                spacing: 2

                NoteBox {
                    objectName: "storeWarning"
                    visible: page.backend.readError.length > 0
                    width: top.width
                    Row {
                        spacing: 6
                        SymbolIcon {
                            width: 12
                            height: 12
                            name: "exclamationmark.triangle.fill"
                            color: QuilloraDesign.secondary
                        }
                        Text {
                            width: top.width - 24 - 18
                            text: page.backend.readError
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: QuilloraDesign.textSize("callout")
                            color: QuilloraDesign.secondary
                        }
                    }
                }
                SidebarRow {
                    id: allApps
                    objectName: "allAppsRow"
                    width: top.width
                    selected: page.backend.selected === ""
                    columnFocused: sidebar.activeFocus
                    onClicked: {
                        page.backend.selected = ""
                        sidebar.forceActiveFocus()
                    }
                    ContextLabel {
                        id: allAppsName
                        name: "All Apps"
                        symbol: "globe"
                        textSize: allApps.font.pixelSize
                        color: allApps.foreground
                    }
                    Item {
                        width: Math.max(0, allApps.availableWidth - allAppsName.width - allAppsCount.width - 16)
                        height: 1
                    }
                    Text {
                        id: allAppsCount
                        objectName: "allAppsCount"
                        anchors.verticalCenter: allAppsName.verticalCenter
                        text: page.backend.allAppsTermCount
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        color: QuilloraDesign.secondary
                    }
                }
                Divider { width: top.width }
            }

            Component {
                id: contextRow
                SidebarRow {
                    id: contextRowItem
                    required property var modelData
                    objectName: "row-" + modelData.id
                    width: list.width
                    selected: page.backend.selected === modelData.id
                    columnFocused: sidebar.activeFocus
                    onClicked: {
                        page.backend.selected = modelData.id
                        sidebar.forceActiveFocus()
                    }
                    ContextLabel {
                        id: rowName
                        name: contextRowItem.modelData.name
                        symbol: contextRowItem.modelData.symbol
                        maximumWidth: contextRowItem.availableWidth - badges.width - 8
                        textSize: contextRowItem.font.pixelSize
                        color: contextRowItem.foreground
                    }
                    Item {
                        width: Math.max(0, contextRowItem.availableWidth - rowName.width - badges.width - 16)
                        height: 1
                    }
                    Badges {
                        id: badges
                        anchors.verticalCenter: rowName.verticalCenter
                        isNew: contextRowItem.modelData.isNew
                        detected: contextRowItem.modelData.detected
                    }
                }
            }

            ListView {
                id: list
                objectName: "contextsList"
                anchors.top: top.bottom
                anchors.topMargin: 4
                anchors.bottom: addProjectDivider.top
                anchors.bottomMargin: 4
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                clip: true
                spacing: 2
                boundsBehavior: Flickable.StopAtBounds
                C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AlwaysOn }
                model: page.backend.chats
                reuseItems: true
                // No current item: the view would hand it the focus on every search, away from
                // the search field.
                currentIndex: -1
                keyNavigationEnabled: false
                onCurrentIndexChanged: if (currentIndex !== -1) currentIndex = -1

                header: Column {
                    id: groups
                    width: list.width
                    spacing: 2

                    Text {
                        topPadding: 10
                        bottomPadding: 2
                        leftPadding: 10
                        text: "Writing Styles"
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.secondary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Repeater {
                        model: page.backend.writingRows
                        delegate: contextRow
                    }
                    Text {
                        topPadding: 10
                        bottomPadding: 2
                        leftPadding: 10
                        text: "Projects"
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.secondary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "projectsNote"
                        width: groups.width
                        leftPadding: 10
                        rightPadding: 10
                        wrapMode: Text.Wrap
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                        visible: page.backend.projectRows.length === 0
                        text: "A project for each client, course, case, or codebase: its terms apply when you dictate into a window that’s about it. Quillora adds one when an app shows the same project twice, while it remembers where you dictate."
                    }
                    Repeater {
                        model: page.backend.projectRows
                        delegate: contextRow
                    }
                    Text {
                        topPadding: 10
                        bottomPadding: 2
                        leftPadding: 10
                        text: "Chats"
                        font.pixelSize: QuilloraDesign.textSize("caption")
                        font.weight: Font.DemiBold
                        color: QuilloraDesign.secondary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        objectName: "chatsNote"
                        width: groups.width
                        leftPadding: 10
                        rightPadding: 10
                        wrapMode: Text.Wrap
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.secondary
                        visible: !page.backend.hasChats
                        text: "Quillora adds a chat when you dictate into one whose window names it, while it remembers where you dictate."
                    }
                    C.TextField {
                        id: search
                        objectName: "chatSearch"
                        visible: page.backend.showsChatSearch
                        width: groups.width
                        placeholderText: "Search chats"
                        text: page.backend.chatSearch
                        font.pixelSize: QuilloraDesign.textSize("callout")
                        color: QuilloraDesign.primary
                        placeholderTextColor: QuilloraDesign.secondary
                        Accessible.name: "Search chats"
                        onTextEdited: page.backend.chatSearch = text
                        background: Rectangle {
                            radius: 5
                            color: QuilloraDesign.elevated
                            border.width: 1
                            border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g,
                                                  QuilloraDesign.primary.b, search.activeFocus ? 0.35 : 0.15)
                        }
                    }
                }

                delegate: SidebarRow {
                    id: chatRow
                    required property string chatID
                    required property string name
                    required property string detail
                    required property bool isNew
                    required property bool detected
                    required property string symbol
                    objectName: "row-" + chatID
                    width: list.width
                    selected: page.backend.selected === chatID
                    columnFocused: sidebar.activeFocus
                    onClicked: {
                        page.backend.selected = chatID
                        sidebar.forceActiveFocus()
                    }
                    // The chat's symbol in the spot a context label gives it, beside its first line.
                    Item {
                        width: 20
                        height: chatTexts.height
                        Accessible.ignored: true
                        SymbolIcon {
                            objectName: "chatSymbol"
                            y: Math.round((chatName.implicitHeight - height) / 2)
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Math.round(chatRow.font.pixelSize)
                            height: width
                            name: chatRow.symbol
                            color: chatRow.foreground
                            Accessible.ignored: true
                        }
                    }
                    Column {
                        id: chatTexts
                        spacing: 1
                        width: Math.max(0, chatRow.availableWidth - 28 - chatBadges.width - 8)
                        Text {
                            id: chatName
                            width: parent.width
                            text: chatRow.name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font: chatRow.font
                            color: chatRow.foreground
                        }
                        Text {
                            width: parent.width
                            visible: text.length > 0
                            text: chatRow.detail
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: QuilloraDesign.textSize("caption")
                            color: QuilloraDesign.secondary
                        }
                    }
                    Badges {
                        id: chatBadges
                        anchors.verticalCenter: chatTexts.verticalCenter
                        isNew: chatRow.isNew
                        detected: chatRow.detected
                    }
                }

                // A newly selected context scrolls into view.
                Connections {
                    target: page.backend
                    function onSelectedChanged() {
                        const id = page.backend.selected
                        if (id === "") return
                        const index = page.backend.chats.indexOf(id)
                        if (index >= 0) {
                            list.positionViewAtIndex(index, ListView.Contain)
                            return
                        }
                        Qt.callLater(() => {
                            const row = list.headerItem ? findRow(list.headerItem, "row-" + id) : null
                            if (!row) return
                            const y = row.mapToItem(list.contentItem, 0, 0).y
                            if (y < list.contentY) list.contentY = y
                            else if (y + row.height > list.contentY + list.height) list.contentY = y + row.height - list.height
                        })
                    }
                    function findRow(item, name) {
                        for (let i = 0; i < item.children.length; ++i)
                            if (item.children[i].objectName === name) return item.children[i]
                        return null
                    }
                }
            }

            // Sets the button off from the list, which scrolls under nothing.
            Divider {
                id: addProjectDivider
                anchors.bottom: addProject.top
                anchors.bottomMargin: 4
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
            }

            C.AbstractButton {
                id: addProject
                objectName: "addProject"
                anchors.bottom: parent.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 8
                height: 30
                Accessible.role: Accessible.Button
                Accessible.name: "Add Project"
                onClicked: page.backend.addProject()
                contentItem: Item {
                    ContextLabel {
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        name: "Add Project"
                        symbol: "plus"
                        color: QuilloraDesign.selectionText
                        opacity: addProject.down ? 0.7 : 1
                    }
                }
            }
        }
    }

    Loader {
        id: detailLoader
        objectName: "detailLoader"
        width: page.column.width
        sourceComponent: page.backend.detail ? detailComponent : allAppsComponent
        // Each selected context gets an editor of its own.
        Connections {
            target: page.backend
            function onDetailChanged() {
                detailLoader.active = false
                detailLoader.active = true
            }
        }
    }
    Component {
        id: detailComponent
        ContextDetail {
            objectName: "contextDetail"
            width: page.column.width
            backend: page.backend.detail
        }
    }
    Component {
        id: allAppsComponent
        Column {
            objectName: "allAppsPage"
            width: page.column.width
            spacing: 20
            PageHeading {
                title: "All Apps"
                detail: "Default settings used in every app. A writing style, project, or chat overrides only what it sets."
            }
            TermsSection {
                objectName: "allAppsTerms"
                width: parent.width
                text: page.backend.vocabulary
                count: page.backend.vocabularyCount
                label: "Vocabulary used in all apps"
                onEdited: value => page.backend.editVocabulary(value)
            }
            LearnedTermRows {
                objectName: "allAppsLearned"
                width: parent.width
                model: page.backend.learnedRows
                onRemoved: index => page.backend.removeLearned(index)
            }
            EverywhereCleanup {
                width: parent.width
                settings: page.backend.everywhereSettings
                privacy: page.backend.privacy
                languages: page.backend.languageSettings
            }
            Column {
                width: parent.width
                spacing: 10
                SectionHeader { title: "While you dictate" }
                RowGroup {
                    width: parent.width
                    GrantRow {
                        grant: "detectFromWindow"
                        privacy: page.backend.privacy
                        permissions: page.backend.permissions
                    }
                    GrantRow {
                        grant: "readNearbyText"
                        privacy: page.backend.privacy
                        permissions: page.backend.permissions
                    }
                }
            }
        }
    }

    Sheet {
        id: saveAlert
        objectName: "saveErrorAlert"
        width: 360
        readonly property bool wanted: page.backend.saveError.length > 0
        onWantedChanged: wanted ? open() : close()
        onClosed: page.backend.clearSaveError()
        contentItem: Column {
            spacing: 12
            Text {
                width: saveAlert.availableWidth
                text: "Contexts weren’t changed"
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("headline")
                font.weight: Font.Bold
                color: QuilloraDesign.primary
            }
            Text {
                objectName: "saveErrorMessage"
                width: saveAlert.availableWidth
                text: page.backend.saveError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: QuilloraDesign.textSize("callout")
                color: QuilloraDesign.secondary
            }
            PearlButton {
                objectName: "saveErrorOK"
                anchors.right: parent.right
                text: "OK"
                primary: true
                onClicked: saveAlert.close()
            }
        }
    }
}
