#include "desktop/insertion/edit_watcher.h"

#include "context/learning/pasted_edit.h"
#include "desktop/x11/workspace_events.h"
#include "foundation/diagnostics.h"

namespace quillora {

EditObservation::~EditObservation() { invalidate(); }

bool EditObservation::observe(const InsertionTarget& target) {
    if (!m_bus || !m_bus->isTrusted()) return false;
    const auto field = target.field.element;
    std::weak_ptr<EditObservation> weak = weak_from_this();
    const auto token = m_bus->subscribe([weak, field](const AccessibilityBus::Event& event) {
        auto self = weak.lock();
        if (!self) return;
        QString name;
        const bool onField = event.service == field.service && event.path == field.path;
        if (event.member == QStringLiteral("TextChanged") && onField) name = QStringLiteral("AXValueChanged");
        if (event.member == QStringLiteral("StateChanged") && onField && event.detail == QStringLiteral("defunct") &&
            event.detail1 != 0)
            name = QStringLiteral("AXUIElementDestroyed");
        if (event.member == QStringLiteral("StateChanged") && event.service == field.service &&
            event.detail == QStringLiteral("focused") && event.detail1 != 0)
            name = QStringLiteral("AXFocusedUIElementChanged");
        if (name.isEmpty()) return;
        if (auto watcher = self->watcher.lock()) watcher->changed(name);
    });
    std::lock_guard lock(m_mutex);
    if (m_registration.invalidated) {
        m_bus->unsubscribe(token);
        return false;
    }
    m_registration.observer = token;
    return true;
}

void EditObservation::invalidate() {
    std::lock_guard lock(m_mutex);
    m_registration.invalidated = true;
    if (m_registration.observer && m_bus) m_bus->unsubscribe(*m_registration.observer);
    m_registration.observer.reset();
}

EditWatcher::EditWatcher(const InsertionTarget& target, const PastedSpan& span, std::int64_t location,
                         std::shared_ptr<InsertionFieldReading> fields, std::shared_ptr<EditObservation> observation)
    : m_span(span),
      m_target(target),
      m_fields(std::move(fields)),
      m_location(location),
      m_observation(std::move(observation)) {}

std::shared_ptr<EditWatcher> EditWatcher::make(const InsertionTarget& target, const PastedSpan& span,
                                               std::int64_t location, std::shared_ptr<InsertionFieldReading> fields,
                                               Finish finish, WorkspaceEvents* workspace,
                                               std::shared_ptr<AccessibilityBus> bus, double seconds) {
    if (InsertionFields::isPrivate(target)) return nullptr;
    auto observation = std::make_shared<EditObservation>(bus ? std::move(bus) : AccessibilityBus::shared());
    std::shared_ptr<EditWatcher> watcher(new EditWatcher(target, span, location, std::move(fields), observation));
    watcher->m_finish = std::move(finish);
    watcher->m_latest = span.pasted;
    observation->watcher = watcher;
    std::weak_ptr<EditWatcher> weak = watcher;
    auto* center = workspace ? workspace : &WorkspaceEvents::shared();
    const auto pid = target.application.pid;
    watcher->m_observers.observe(center, &WorkspaceEvents::didActivateApplication,
                                 [weak, pid](const AccessibilityApplication& application) {
                                     if (application.pid == pid) return;
                                     if (auto self = weak.lock()) self->stop();
                                 });
    watcher->m_timeout = std::make_unique<QTimer>();
    watcher->m_timeout->setSingleShot(true);
    QObject::connect(watcher->m_timeout.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) self->stop();
    });
    watcher->m_timeout->start(int(seconds * 1000.0));
    observeTask(weak, watcher->m_fields, target, observation);
    return watcher;
}

EditWatcher::~EditWatcher() { unregister(); }

void EditWatcher::unregister() {
    m_observers.removeAll();
    m_observation->invalidate();
}

QCoro::Task<void> EditWatcher::observeTask(std::weak_ptr<EditWatcher> weak,
                                           std::shared_ptr<InsertionFieldReading> fields, InsertionTarget target,
                                           std::shared_ptr<EditObservation> observation) {
    const bool observed = co_await fields->observe(target, observation);
    auto self = weak.lock();
    if (!self || !self->isRunning()) co_return;
    if (observed) {
        qCInfo(Diagnostics::accessibility()) << "edit watch: started";
    } else {
        qCInfo(Diagnostics::accessibility()) << "edit watch: the field's changes can't be observed";
        self->stop();
    }
}

void EditWatcher::changed(const QString& name) {
    if (!isRunning()) return;
    if (name == QStringLiteral("AXValueChanged")) {
        ++m_changes;
        read();
    } else if (name == QStringLiteral("AXFocusedUIElementChanged")) {
        focusTask(weak_from_this(), m_fields, m_target);
    } else {
        stop();
    }
}

QCoro::Task<void> EditWatcher::focusTask(std::weak_ptr<EditWatcher> weak, std::shared_ptr<InsertionFieldReading> fields,
                                         InsertionTarget target) {
    const bool focused = co_await fields->isFocused(target);
    if (focused) co_return;
    if (auto self = weak.lock()) self->stop();
}

void EditWatcher::read() {
    if (m_reading) {
        m_readAgain = true;
        return;
    }
    m_reading.emplace();
    readTask(weak_from_this(), m_fields, m_target, m_location, m_span.pasted.size(), m_reading->get_token());
}

QCoro::Task<void> EditWatcher::readTask(std::weak_ptr<EditWatcher> weak, std::shared_ptr<InsertionFieldReading> fields,
                                        InsertionTarget target, std::int64_t location, std::int64_t length,
                                        std::stop_token stop) {
    const auto text = co_await fields->text(target, location, length, 400);
    auto self = weak.lock();
    if (!self || stop.stop_requested()) co_return;
    self->m_reading.reset();
    if (text) {
        if (auto wording = PastedEdit::current(self->m_span, *text)) {
            self->m_latest = std::move(wording);
            if (self->m_readAgain) {
                self->m_readAgain = false;
                self->read();
            }
            co_return;
        }
    }
    self->stop();
}

void EditWatcher::stop() {
    if (!m_finish) return;
    auto finish = std::move(m_finish);
    m_finish = nullptr;
    if (m_timeout) m_timeout->stop();
    if (m_reading) m_reading->request_stop();
    m_reading.reset();
    unregister();
    const bool edited = m_latest && PastedEdit::isEdited(m_span.pasted, *m_latest);
    qCInfo(Diagnostics::accessibility()).noquote()
        << QStringLiteral("edit watch: stopped after %1 changes, edited %2").arg(m_changes).arg(edited ? 1 : 0);
    finish(m_latest);
}

}  // namespace quillora
