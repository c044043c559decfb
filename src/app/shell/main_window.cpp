#include "app/shell/main_window.h"

#include "app/models/history_model.h"
#include "app/shell/window_frame.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

namespace quillora {

namespace {

std::vector<QRect> visibleFrames(std::size_t& primary) {
    std::vector<QRect> frames;
    const auto screens = QGuiApplication::screens();
    primary = 0;
    for (int i = 0; i < screens.size(); ++i) {
        frames.push_back(screens[i]->availableGeometry());
        if (screens[i] == QGuiApplication::primaryScreen()) primary = std::size_t(i);
    }
    return frames;
}

// The home folder as "~", as the user knows the path.
QString shownPath(const QString& path) {
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home.isEmpty() || home == u"/" || !path.startsWith(home + u'/')) return path;
    return u'~' + path.mid(home.size());
}

// Every context and learned term lives in the settings file: a file set aside is said once, with
// where it went, so nothing seems lost.
QString settingsNotice(const Defaults& defaults) {
    const auto unreadable = defaults.unreadable();
    if (!unreadable) return {};
    if (unreadable->keptAs.isEmpty())
        return QStringLiteral(
                   "Your settings couldn’t be read (%1) nor set aside, so Quillora uses its default "
                   "settings and keeps no change. The file is “%2”.")
            .arg(unreadable->reason, shownPath(defaults.filePath()));
    return QStringLiteral(
               "Your settings couldn’t be read (%1), so Quillora set the file aside and started with "
               "its default settings. Your contexts, vocabulary and learned terms are in “%2”.")
        .arg(unreadable->reason, shownPath(unreadable->keptAs));
}

}  // namespace

MainWindow::MainWindow(QQmlEngine& engine, Services services, QObject* parent)
    : QObject(parent), m_engine(engine), m_services(std::move(services)) {
    m_view = std::make_unique<MainWindowViewBackend>(*m_services.navigation, m_services.view, m_services.pages);
    if (m_services.defaults) m_view->setNotice(settingsNotice(*m_services.defaults));
    setCommandServices(m_services.commands);
    m_frameSave.setSingleShot(true);
    m_frameSave.setInterval(frameSaveDelayMilliseconds);
    connect(&m_frameSave, &QTimer::timeout, this, &MainWindow::saveFrame);
}

MainWindow::~MainWindow() {
    if (m_frameSave.isActive()) saveFrame();
    if (m_window) {
        m_window->disconnect(this);
        // The menu bar's menus are removed through its own handlers first: deleted with the
        // window, they leave it pointing at items already gone. The bar keeps its height
        // meanwhile, so no page is laid out again: at quit a page's layouts can hold items
        // already freed.
        if (auto* bar = m_window->property("menuBar").value<QQuickItem*>()) bar->setHeight(bar->height());
        m_commands->clear();
        delete m_window;
    }
}

void MainWindow::setCommandServices(QuilloraCommands::Services services) {
    if (!services.show) {
        QPointer<MainWindow> self(this);
        services.show = [self](const Destination& destination) {
            if (self) self->show(destination);
        };
    }
    m_services.commands = services;
    if (m_commands) {
        m_commands->setServices(std::move(services));
    } else {
        m_commands = std::make_unique<QuilloraCommandsModel>(std::move(services));
    }
}

void MainWindow::build() {
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Quillora/App/shell/MainWindow.qml")));
    // Creating from a component that failed to load crashes instead of failing.
    if (component.isError()) {
        m_errors = component.errorString();
        qCritical().noquote() << "The main window could not be built:" << m_errors;
        return;
    }
    auto* window = qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{QStringLiteral("view"), QVariant::fromValue(m_view.get())},
                                               {QStringLiteral("commands"), QVariant::fromValue(m_commands.get())}}));
    if (!window) {
        m_errors = component.errorString();
        return;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    m_window = window;
    m_window->setMinimumSize(minimumSize);
    restoreFrame();
    // Only after restoring: from now on every move and resize is kept.
    for (const auto signal : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(m_window, signal, &m_frameSave, qOverload<>(&QTimer::start));
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible) closed();
    });
}

void MainWindow::restoreFrame() {
    std::size_t primary = 0;
    const auto frames = visibleFrames(primary);
    const QRect screen = frames.empty() ? QRect(QPoint(0, 0), contentSize) : frames[primary];
    QRect frame = WindowFrame::centred(contentSize, screen);
    if (m_services.defaults) {
        // A frame saved on a screen that is gone would open out of sight.
        if (const auto saved = WindowFrame::read(*m_services.defaults, Settings::Shell::mainWindowFrame.key))
            frame = WindowFrame::clamped(*saved, frames, primary, minimumSize);
    }
    m_window->setGeometry(frame);
}

void MainWindow::saveFrame() {
    m_frameSave.stop();
    if (!m_window || !m_services.defaults) return;
    const QRect frame = m_window->geometry();
    if (WindowFrame::read(*m_services.defaults, Settings::Shell::mainWindowFrame.key) == frame) return;
    WindowFrame::write(*m_services.defaults, Settings::Shell::mainWindowFrame.key, frame);
}

void MainWindow::closed() {
    if (m_frameSave.isActive()) saveFrame();
    m_services.navigation->setWindowOpen(false);
}

void MainWindow::showMainWindow() {
    if (!m_window) build();
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    m_services.navigation->setWindowOpen(true);
}

void MainWindow::show(const Destination& destination) {
    auto& navigation = *m_services.navigation;
    const auto section = destination.section();
    if (section == MainSection::dictations || section == MainSection::recordings) {
        HistoryModel* model = section == MainSection::dictations ? m_services.dictations : m_services.recordings;
        const auto& entry = destination.entry();
        if (model) {
            if (entry) model->select(entry);
            model->refresh();
            // A selection that did not reach the entry (it is gone) leaves the detail as it was.
            if (entry && model->selectedID() == *entry) {
                if (section == MainSection::dictations) {
                    navigation.setDictationPath({*entry});
                } else {
                    navigation.setRecordingPath({*entry});
                }
            }
        }
    } else if (section == MainSection::settings) {
        if (m_services.view.refreshPermissions) m_services.view.refreshPermissions();
    }
    navigation.setSection(section);
    showMainWindow();
}

}  // namespace quillora
