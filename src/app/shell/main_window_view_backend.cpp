#include "app/shell/main_window_view_backend.h"

#include "app/shell/importable_files.h"
#include "kit/dictation/readiness_texts.h"

namespace quillora {

MainWindowViewBackend::MainWindowViewBackend(MainNavigation& navigation, Services services, Pages pages,
                                             QObject* parent)
    : QObject(parent), m_navigation(navigation), m_services(std::move(services)), m_pages(std::move(pages)) {
    connect(&m_navigation, &MainNavigation::sectionChanged, this, [this] {
        Q_EMIT sectionChanged();
        Q_EMIT pageChanged();
    });
}

QVariantList MainWindowViewBackend::items() const {
    QVariantList list;
    for (const auto section : {MainSection::dictations, MainSection::recordings, MainSection::contexts,
                               MainSection::learning, MainSection::settings})
        list.push_back(QVariantMap{{QStringLiteral("title"), MainSections::title(section)},
                                   {QStringLiteral("symbol"), MainSections::symbol(section)},
                                   {QStringLiteral("section"), MainSections::name(section)}});
    return list;
}

QVariantList MainWindowViewBackend::selectionItems() const {
    QVariantList list;
    for (const auto section : MainSections::all)
        list.push_back(QVariantMap{{QStringLiteral("id"), MainSections::name(section)},
                                   {QStringLiteral("name"), MainSections::title(section)}});
    return list;
}

QString MainWindowViewBackend::readinessTitle() const { return ReadinessTexts::title(m_readiness); }

QString MainWindowViewBackend::readinessDetail() const {
    return ReadinessTexts::detail(m_readiness, m_shortcut, m_mode);
}

void MainWindowViewBackend::setReadiness(const Readiness& readiness, const QString& shortcut,
                                         DictationTriggerMode mode) {
    if (m_readiness == readiness && m_shortcut == shortcut && m_mode == mode) return;
    m_readiness = readiness;
    m_shortcut = shortcut;
    m_mode = mode;
    Q_EMIT readinessChanged();
}

QUrl MainWindowViewBackend::pageSource() const {
    const auto found = m_pages.sources.find(m_navigation.section());
    return found == m_pages.sources.end() ? placeholder : found->second;
}

QVariantMap MainWindowViewBackend::pageProperties() const {
    QVariantMap properties = m_pages.properties;
    if (const auto own = m_pages.sectionProperties.find(m_navigation.section()); own != m_pages.sectionProperties.end())
        properties.insert(own->second);
    if (pageSource() == placeholder)
        properties.insert(QStringLiteral("title"), MainSections::title(m_navigation.section()));
    return properties;
}

void MainWindowViewBackend::setPages(Pages pages) {
    m_pages = std::move(pages);
    Q_EMIT pageChanged();
}

void MainWindowViewBackend::setNotice(const QString& notice) {
    if (m_notice == notice) return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void MainWindowViewBackend::setDropping(bool dropping) {
    if (m_dropping == dropping) return;
    m_dropping = dropping;
    Q_EMIT droppingChanged();
}

void MainWindowViewBackend::go(MainSection section) {
    switch (section) {
    case MainSection::setup:
        // The controller opens Setup itself, and refuses while a dictation or a change is under way.
        showSetup();
        return;
    case MainSection::settings:
        if (m_services.refreshPermissions) m_services.refreshPermissions();
        m_navigation.setSection(section);
        return;
    default: m_navigation.setSection(section); return;
    }
}

void MainWindowViewBackend::go(const QString& section) {
    if (const auto named = MainSections::named(section)) go(*named);
}

void MainWindowViewBackend::showSetup() {
    if (m_services.showSetup) m_services.showSetup();
}

bool MainWindowViewBackend::drop(const QList<QUrl>& urls) {
    setDropping(false);
    const auto kept = ImportableFiles::of(urls);
    if (kept.isEmpty()) return false;
    if (m_services.importFiles) m_services.importFiles(kept);
    return true;
}

}  // namespace quillora
