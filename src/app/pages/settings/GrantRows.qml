import QtQuick
import Quillora.Design
import Quillora.App

// Every consent, one row each, in grant order.
RowGroup {
    id: group
    property QtObject privacy
    property QtObject permissions
    property QtObject files
    signal setupRequested

    GrantRowBackend {
        id: order
    }
    Repeater {
        model: order.grantOrder
        GrantRow {
            required property string modelData
            grant: modelData
            privacy: group.privacy
            permissions: group.permissions
            files: group.files
            onSetupRequested: group.setupRequested()
        }
    }
}
