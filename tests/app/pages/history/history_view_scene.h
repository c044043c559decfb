/*
 * Loads the history page into a quick scene for tests and reaches the backends behind it. The page
 * gets its controller and kind as initial properties; the accessors then read the backend objects
 * back from the root item or from the detail pane found by name.
 */
#pragma once

#include "app/pages/history/history_detail_backend.h"
#include "app/pages/history/history_feedback_backend.h"
#include "app/pages/history/history_view_backend.h"
#include "support/quick_screens.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

// The history page of `kind` in a window of its own, over `controller`.
inline std::unique_ptr<QuickScene> historyViewScene(QObject* controller, const QString& kind, QSize size) {
    auto scene = std::make_unique<QuickScene>(
        QUrl(QStringLiteral("qrc:/Quillora/App/pages/history/HistoryView.qml")),
        QVariantMap{{QStringLiteral("controller"), QVariant::fromValue(controller)}, {QStringLiteral("kind"), kind}},
        size);
    // A failed load is reported together with the scene's errors but does not stop the test, so
    // the scene is returned either way.
    EXPECT_TRUE(scene->ok()) << scene->errors().toStdString();
    return scene;
}

// Needs a scene whose root has loaded, because `root()` is used without a null check.
[[nodiscard]] inline HistoryViewBackend* historyViewBackend(const QuickScene& scene) {
    return scene.root()->property("backend").value<HistoryViewBackend*>();
}

// The detail pane's backend, none while the pane is not there.
[[nodiscard]] inline HistoryDetailBackend* historyDetailBackend(const QuickScene& scene) {
    QQuickItem* pane = scene.find(QStringLiteral("historyDetail"));
    return pane ? pane->property("backend").value<HistoryDetailBackend*>() : nullptr;
}

// Lives on the same pane as the detail backend, so it is null under the same condition.
[[nodiscard]] inline HistoryFeedbackBackend* historyFeedbackBackend(const QuickScene& scene) {
    QQuickItem* pane = scene.find(QStringLiteral("historyDetail"));
    return pane ? pane->property("feedback").value<HistoryFeedbackBackend*>() : nullptr;
}

}  // namespace quillora::test
