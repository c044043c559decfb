import QtQuick
import QtQuick.Layouts
import Quillora.Design
import Quillora.App

// Press or hold the shortcut, speak, then press again or release: the words appear. Loops every
// 3.6 s, still under Reduce Motion.
Item {
    id: rhythm
    property var keys: []
    property alias mode: backend.mode
    readonly property alias backend: backend
    implicitHeight: row.implicitHeight
    implicitWidth: row.implicitWidth

    Accessible.role: Accessible.Graphic
    Accessible.name: backend.accessibleLabel

    ShortcutRhythmBackend {
        id: backend
        reduceMotion: QuilloraDesign.accessibility.reduceMotion
    }
    Timer {
        interval: 1200
        running: !backend.reduceMotion && rhythm.visible
        repeat: true
        onTriggered: backend.tick()
    }

    component Step: ColumnLayout {
        id: step
        property int index
        property int active: -1
        property bool still: false
        property string label
        default property alias art: holder.data
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 8
        opacity: active < 0 || active === index ? 1 : 0.38
        Behavior on opacity {
            enabled: !step.still
            NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
        }
        Item {
            id: holder
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 38
            Layout.preferredWidth: childrenRect.width
        }
        Text {
            objectName: "rhythmLabel" + step.index
            Layout.alignment: Qt.AlignHCenter
            text: step.label
            font.pixelSize: QuilloraDesign.textSize("callout")
            font.weight: Font.Medium
            color: QuilloraDesign.primary
        }
    }
    component Arrow: Item {
        Layout.preferredHeight: 38
        Layout.preferredWidth: 14
        Layout.alignment: Qt.AlignTop
        Accessible.ignored: true
        SymbolIcon {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: "chevron.right"
            color: Qt.rgba(QuilloraDesign.secondary.r, QuilloraDesign.secondary.g, QuilloraDesign.secondary.b, 0.6)
        }
    }

    RowLayout {
        id: row
        width: rhythm.width
        spacing: 0
        Step {
            objectName: "rhythmStep0"
            index: 0
            active: backend.step
            still: backend.reduceMotion
            label: backend.pressLabel
            Keycaps {
                objectName: "rhythmKeys"
                keys: rhythm.keys
                y: (38 - height) / 2 + (backend.keysPressed ? 2 : 0)
                Behavior on y {
                    enabled: !backend.reduceMotion
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
            }
        }
        Arrow {}
        Step {
            objectName: "rhythmStep1"
            index: 1
            active: backend.step
            still: backend.reduceMotion
            label: "Speak"
            Rectangle {
                objectName: "rhythmOrb"
                y: 2
                width: 34
                height: 34
                radius: 17
                scale: backend.step === 1 ? 1.12 : 1
                Behavior on scale {
                    enabled: !backend.reduceMotion
                    NumberAnimation { duration: 300; easing.type: Easing.InOutQuad }
                }
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.lighter(QuilloraDesign.accent, 1.6) }
                    GradientStop { position: 1; color: QuilloraDesign.accent }
                }
            }
        }
        Arrow {}
        Step {
            objectName: "rhythmStep2"
            index: 2
            active: backend.step
            still: backend.reduceMotion
            label: backend.releaseLabel
            Rectangle {
                y: (38 - height) / 2
                width: words.implicitWidth + 20
                height: words.implicitHeight + 14
                radius: 8
                color: QuilloraDesign.selection
                Text {
                    id: words
                    anchors.centerIn: parent
                    text: "Your words"
                    font.pixelSize: QuilloraDesign.textSize("callout")
                    font.weight: Font.Medium
                    color: QuilloraDesign.selectionText
                }
            }
        }
    }
}
