import QtQuick
import Quillora.App

LearningView {
    width: parent ? parent.width : 820
    height: parent ? parent.height : 760
}
