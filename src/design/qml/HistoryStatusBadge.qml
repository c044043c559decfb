import QtQuick
import Quillora.Design

// The coloured chip naming an entry's status (its stored raw value; `state` is taken by Item);
// `text`, when given, replaces the status label.
Chip {
    id: badge
    property string status: "unknown"
    property string text
    title: badgeLook.title
    tone: "tinted"
    size: "badge"
    tint: badgeLook.tint
    Accessible.name: badgeLook.title

    HistoryStatusBadgeLook {
        id: badgeLook
        state: badge.status
        text: badge.text
    }
}
