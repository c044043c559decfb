import QtQuick
import QtQuick.Controls.Basic as C
import Quillora.Design
import Quillora.App

// The Settings section of the main window: a segmented control in the toolbar picks one of five
// pages, and Settings reopens on the page last shown.
Page {
    id: view
    property PageController controller
    readonly property alias backend: backend
    readonly property Item currentPage: pages.item

    SettingsViewBackend {
        id: backend
        defaults: view.controller ? view.controller.defaults : null
    }

    component SectionPicker: Row {
        id: picker
        property string prefix: "section-"
        // Above zero, the segments share this width, narrower than their labels ask if need be.
        property real fitWidth: 0
        spacing: 0
        Accessible.role: Accessible.PageTabList
        Accessible.name: "Settings section"
        Repeater {
            model: backend.sections
            C.AbstractButton {
                id: segment
                required property string modelData
                required property int index
                readonly property bool selected: backend.section === modelData
                objectName: picker.prefix + modelData
                checkable: true
                checked: selected
                implicitWidth: label.implicitWidth + 24
                implicitHeight: 28
                width: picker.fitWidth > 0 ? Math.min(implicitWidth, picker.fitWidth / backend.sections.length) : implicitWidth
                Accessible.role: Accessible.PageTab
                Accessible.name: backend.titles[index]
                onClicked: backend.section = modelData
                background: Rectangle {
                    radius: 6
                    color: segment.selected ? QuilloraDesign.accent
                                            : Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g,
                                                      QuilloraDesign.primary.b, 0.06)
                    border.width: 1
                    border.color: Qt.rgba(QuilloraDesign.primary.r, QuilloraDesign.primary.g, QuilloraDesign.primary.b, 0.1)
                }
                contentItem: Text {
                    id: label
                    text: backend.titles[segment.index]
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    font.weight: Font.Medium
                    color: segment.selected ? QuilloraDesign.onAccent : QuilloraDesign.primary
                }
            }
        }
    }

    toolbar: Component {
        Item {
            id: strip
            anchors.fill: parent
            // The header and the picker side by side when both fit, else the picker alone.
            readonly property bool roomy: header.implicitWidth + 16 + widePicker.implicitWidth <= width
            Row {
                objectName: "settingsToolbarWide"
                visible: strip.roomy
                anchors.verticalCenter: parent.verticalCenter
                spacing: 16
                SectionHeader {
                    id: header
                    objectName: "settingsHeader"
                    title: "Settings"
                    anchors.verticalCenter: parent.verticalCenter
                }
                SectionPicker {
                    id: widePicker
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Item {
                objectName: "settingsToolbarNarrow"
                visible: !strip.roomy
                anchors.fill: parent
                clip: true
                SectionPicker {
                    prefix: "narrowSection-"
                    fitWidth: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Loader {
        id: pages
        objectName: "settingsPage"
        width: view.column.width
        sourceComponent: backend.section === "recording" ? recording
                         : backend.section === "privacy" ? privacy
                         : backend.section === "storage" ? storage
                         : backend.section === "advanced" ? advanced
                         : general
    }

    Component {
        id: general
        GeneralSettings {
            objectName: "generalSettings"
            width: view.column.width
            controller: view.controller
        }
    }
    Component {
        id: recording
        RecordingSettings {
            objectName: "recordingSettings"
            width: view.column.width
            controller: view.controller
        }
    }
    Component {
        id: privacy
        PrivacySettings {
            objectName: "privacySettings"
            width: view.column.width
            privacy: view.controller ? view.controller.privacy : null
            permissions: view.controller ? view.controller.permissions : null
            files: view.controller ? view.controller.languageFiles : null
            onSetupRequested: view.controller.showSetup()
        }
    }
    Component {
        id: storage
        StorageSettings {
            objectName: "storageSettings"
            width: view.column.width
            controller: view.controller
        }
    }
    Component {
        id: advanced
        AdvancedSettings {
            objectName: "advancedSettings"
            width: view.column.width
            controller: view.controller
        }
    }
}
