#pragma once

#include "app/models/main_navigation.h"
#include "app/shell/main_window_view_backend.h"
#include "app/shell/quillora_commands.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QTimer>

#include <memory>

class QQmlEngine;

namespace quillora {

class Defaults;
class HistoryModel;

// The application's main window: built on the first show and kept for the life of the process,
// closing only hides it. Its frame is restored from the defaults, kept in sight of the screens
// there are now, and saved again on every move and resize. Opening it at a destination prepares
// that page first. Main thread.
class MainWindow : public QObject {
    Q_OBJECT

public:
    static constexpr QSize contentSize{1080, 720};
    static constexpr QSize minimumSize{760, 520};
    static constexpr int frameSaveDelayMilliseconds = 250;

    struct Services {
        MainNavigation* navigation = nullptr;
        HistoryModel* dictations = nullptr;
        HistoryModel* recordings = nullptr;
        Defaults* defaults = nullptr;
        MainWindowViewBackend::Services view;
        MainWindowViewBackend::Pages pages;
        // Its `show` is this window's `show` unless given.
        QuilloraCommands::Services commands;
    };

    MainWindow(QQmlEngine& engine, Services services, QObject* parent = nullptr);
    ~MainWindow() override;

    void showMainWindow();
    void show(const Destination& destination);

    // Absent until the first show.
    [[nodiscard]] QQuickWindow* window() const { return m_window; }
    [[nodiscard]] MainWindowViewBackend& view() const { return *m_view; }
    [[nodiscard]] QuilloraCommandsModel& commands() const { return *m_commands; }
    // Why the window could not be built; empty when it was.
    [[nodiscard]] const QString& errors() const { return m_errors; }
    // The update checker came or went.
    void setCommandServices(QuilloraCommands::Services services);

private:
    void build();
    void restoreFrame();
    void saveFrame();
    void closed();

    QQmlEngine& m_engine;
    Services m_services;
    std::unique_ptr<MainWindowViewBackend> m_view;
    std::unique_ptr<QuilloraCommandsModel> m_commands;
    QPointer<QQuickWindow> m_window;
    QTimer m_frameSave;
    QString m_errors;
};

}  // namespace quillora
