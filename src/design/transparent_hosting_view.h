#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace quillora {

// A window that hosts one root view and is never opaque: an alpha buffer and a transparent clear
// colour, so whatever the view leaves clear (glass, the window's material) shows what lies behind
// it instead of being painted over. The main window and the floating indicator panel use it.
class TransparentHostingView : public QQuickWindow {
    Q_OBJECT

public:
    // The root view fills the window; the window takes it over.
    explicit TransparentHostingView(QQuickItem* rootView = nullptr, QWindow* parent = nullptr);
    ~TransparentHostingView() override;

    // Always false, whatever the root view draws.
    [[nodiscard]] bool isOpaque() const { return false; }

    [[nodiscard]] QQuickItem* rootView() const { return m_rootView; }
    void setRootView(QQuickItem* rootView);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutRootView();

    QPointer<QQuickItem> m_rootView;
};

}  // namespace quillora
