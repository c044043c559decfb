#include <QtQml/qqmlextensionplugin.h>

// The QML modules of the views under test, linked statically.
Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)
