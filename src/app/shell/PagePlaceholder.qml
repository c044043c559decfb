import QtQuick
import Quillora.Design

// Stands for a section's page until the application gives the real one.
Page {
    objectName: "pagePlaceholder"
}
