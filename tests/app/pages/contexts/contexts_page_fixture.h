#pragma once

#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/contexts/contexts_view_backend.h"
#include "context/contexts/context_store.h"
#include "context/contexts_model.h"
#include "design/design_test_support.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "support/quick_screens.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

// Desktop entries of a pretend installation, in a folder of their own as XDG_DATA_DIRS.
class DesktopEntries {
public:
    DesktopEntries() : m_dirs(qgetenv("XDG_DATA_DIRS")), m_home(qgetenv("XDG_DATA_HOME")) {
        QDir().mkpath(m_folder.filePath("share/applications"));
        QDir().mkpath(m_folder.filePath("home"));
        qputenv("XDG_DATA_DIRS", m_folder.filePath("share").toUtf8());
        qputenv("XDG_DATA_HOME", m_folder.filePath("home").toUtf8());
    }
    ~DesktopEntries() {
        qputenv("XDG_DATA_DIRS", m_dirs);
        qputenv("XDG_DATA_HOME", m_home);
    }
    void add(const QString& id, const QString& name) {
        QFile file(m_folder.filePath("share/applications/" + id + ".desktop"));
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(("[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n").toUtf8());
    }

private:
    TempFolder m_folder;
    QByteArray m_dirs;
    QByteArray m_home;
};

// What the Contexts page is made with, over a file-backed defaults store that a test seeds with
// `ContextStore` before `start()`.
struct ContextsRig {
    TempFolder root;
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(root.filePath("Defaults.json"));
    std::unique_ptr<PrivacyModel> privacy;
    PermissionState permissions;
    LanguageSettings languages{{Language::english}};
    std::unique_ptr<EverywhereSettings> everywhere;
    std::unique_ptr<ContextsModel> contexts;
    std::unique_ptr<ContextsViewBackend> page;
    QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::optional<AccessibilityApplication> previous;
    std::optional<QString> folder;

    ContextsRig() {
        permissions.setAccessibility(true);
        permissions.setMicrophone(true);
    }

    // The built-ins plus `contexts`, stored as the application would store them.
    void seed(const QList<Context>& contexts) {
        ContextStore store(*defaults);
        store.contexts.append(contexts);
        EXPECT_TRUE(store.save(*defaults));
    }

    ContextsViewBackend& start(std::chrono::milliseconds saveDelay = std::chrono::milliseconds(500)) {
        if (!privacy) privacy = std::make_unique<PrivacyModel>(*defaults);
        everywhere = std::make_unique<EverywhereSettings>(*defaults, *privacy);
        contexts = std::make_unique<ContextsModel>(*defaults, saveDelay);
        page = std::make_unique<ContextsViewBackend>(ContextsViewBackend::Models{
            .contexts = contexts.get(),
            .everywhere = everywhere.get(),
            .languages = &languages,
            .privacy = privacy.get(),
            .permissions = &permissions,
            .defaults = defaults.get(),
        });
        page->now = [this] { return now; };
        page->previousApp = [this] { return previous; };
        page->chooseFolder = [this](const std::function<void(QString)>& chosen) {
            if (folder) chosen(*folder);
        };
        return *page;
    }

    void allow(std::initializer_list<Grant> grants) {
        GrantSet set(grants);
        privacy->setGrants(Grants(set));
    }

    [[nodiscard]] std::optional<Context> stored(const QUuid& id) const { return ContextStore(*defaults)[id]; }
    [[nodiscard]] Context named(const QString& name) const {
        for (const Context& context : contexts->store().contexts)
            if (context.name == name) return context;
        ADD_FAILURE() << "no context " << name.toStdString();
        return {};
    }
};

[[nodiscard]] inline Context makeContext(Context::Group group, const QString& name) {
    Context context;
    context.id = QUuid::createUuid();
    context.group = group;
    context.name = name;
    return context;
}

[[nodiscard]] inline Context makeChat(const QString& name, const QString& app, const QString& title) {
    Context chat = makeContext(Context::Group::chat, name);
    chat.rules = {Rule::chat(app, title)};
    return chat;
}

// A page view in its own window, with the QML warnings it gave.
struct PageScene : SceneProbes<PageScene> {
    static constexpr bool settlesAfterClick = true;

    DesignState design;
    QStringList warnings;
    QuickScene scene;

    // `path` is the scene file's full path.
    PageScene(const QString& path, QObject* backend, QSize size)
        : scene(QUrl::fromLocalFile(path), {{"backend", QVariant::fromValue(backend)}}, size) {
        if (scene.engine())
            QObject::connect(scene.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
                for (const QQmlError& error : list) warnings << error.toString();
            });
    }

    [[nodiscard]] QQuickItem* find(const QString& name) const {
        return scene.window() ? findItem(scene.window()->contentItem(), name) : nullptr;
    }
    [[nodiscard]] QQuickWindow* window() const { return scene.window(); }
    // Types into the focused item, as keys on the window.
    void type(const QString& text) {
        for (const QChar c : text) {
            if (c == u'\n')
                QTest::keyClick(scene.window(), Qt::Key_Return);
            else
                QTest::keyClick(scene.window(), c.toLatin1());
        }
        settle();
    }
    // The desktop's window colour, as a themed desktop gives it behind clear views.
    void setDark(bool dark) {
        DesignState::setDark(dark);
        scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        settle();
    }
    // Light, then dark.
    void saveBoth(const QString& page, const QString& name) {
        setDark(false);
        scene.save(page, name + "-light");
        setDark(true);
        scene.save(page, name + "-dark");
        setDark(false);
    }
};

}  // namespace quillora::test
