import QtQuick
import Quillora.App

Host {
    width: 640
    height: 300
    property alias files: row.files
    property alias statusKind: row.statusKind
    ModelFilesRow {
        id: row
        objectName: "row"
        width: parent.width
        title: "Armenian speech model"
        deleteTitle: "Delete the Armenian speech model?"
        deleteConsequence: "Dictation in Armenian stops working until you download it again"
    }
}
