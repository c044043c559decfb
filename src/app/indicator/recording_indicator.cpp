#include "app/indicator/recording_indicator.h"

#include <QQmlComponent>

namespace quillora {

RecordingIndicator::RecordingIndicator(QQmlEngine& engine, CapsuleModel& model, std::function<void(QSizeF)> sizeChanged,
                                       bool placedByHost)
    : m_model(model), m_sizeChanged(std::move(sizeChanged)), m_placedByHost(placedByHost) {
    setFlags(panelFlags());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillora/App/indicator/RecordingIndicator.qml")));
    if (!component.isReady()) {
        m_errors = component.errorString();
        return;
    }
    auto* root = qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    if (!root) {
        m_errors = component.errorString();
        return;
    }
    setRootView(root);
    QObject::connect(root, &QQuickItem::implicitWidthChanged, this, [this] { follow(); });
    QObject::connect(root, &QQuickItem::implicitHeightChanged, this, [this] { follow(); });
    QObject::connect(&model, &CapsuleModel::changed, this, [this] { follow(); });
    follow();
}

void RecordingIndicator::follow() {
    auto* root = rootView();
    if (!root) return;
    if (m_model.hidden()) {
        // Nothing is drawn and no size reported while hidden.
        if (!m_placedByHost) hide();
        return;
    }
    const QSizeF size(root->implicitWidth(), root->implicitHeight());
    if (size.isEmpty()) return;
    if (!m_placedByHost) {
        resize(size.toSize());
        if (!isVisible()) show();
    }
    if (size != m_reported) {
        m_reported = size;
        if (m_sizeChanged) m_sizeChanged(size);
    }
}

}  // namespace quillora
