import QtQuick
import Quillora.App

ContextsView {
    width: parent ? parent.width : 960
    height: parent ? parent.height : 720
}
