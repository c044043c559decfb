/*
 * Turns every input change into a freshly computed CapsuleLayout and answers the view's getters
 * from it. A setter stores its value and, if the layout may depend on it, calls rebuild(), which
 * swaps the layout in and then signals the view. Presses come back as names or menu indexes, are
 * checked against the layout now shown and only then reach the stored actions. The speech features
 * bypass all this: they are pulled through a provider object and cause no rebuild.
 */
#include "app/indicator/capsule_model.h"

#include "foundation/uuid_text.h"

namespace quillora {

namespace {

// These names are the contract with press(), which compares against the same literals, so change
// both together. There is no default case, which lets the compiler warn when a new enumerator is
// not handled.
QString buttonName(CapsuleLayout::Button button) {
    switch (button) {
    case CapsuleLayout::Button::cancel: return QStringLiteral("cancel");
    case CapsuleLayout::Button::stop: return QStringLiteral("stop");
    case CapsuleLayout::Button::copy: return QStringLiteral("copy");
    case CapsuleLayout::Button::done: return QStringLiteral("done");
    case CapsuleLayout::Button::retry: return QStringLiteral("retry");
    case CapsuleLayout::Button::showInDictations: return QStringLiteral("showInDictations");
    case CapsuleLayout::Button::openSettings: break;
    }
    return QStringLiteral("openSettings");
}

// Note that primaryAction goes out as "primary", not under its enumerator's name.
QString styleName(CapsuleLayout::ButtonStyle style) {
    switch (style) {
    case CapsuleLayout::ButtonStyle::action: return QStringLiteral("action");
    case CapsuleLayout::ButtonStyle::primaryAction: return QStringLiteral("primary");
    case CapsuleLayout::ButtonStyle::link: break;
    }
    return QStringLiteral("link");
}

}  // namespace

// Adapts a replaceable function to the provider interface; with no function set it reports quiet
// features, so it can be read before setFeatures() is called.
class CapsuleModel::Features : public PearlFeaturesProvider {
public:
    using PearlFeaturesProvider::PearlFeaturesProvider;
    [[nodiscard]] SpeechFeatures speechFeatures() const override { return read ? read() : SpeechFeatures::quiet; }
    std::function<SpeechFeatures()> read;
};

// The provider is a child of the model and is deleted with it. The rebuild gives the getters a
// layout made from the default inputs before any setter has run.
CapsuleModel::CapsuleModel(QObject* parent) : QObject(parent), m_features(new Features(this)) { rebuild(); }

void CapsuleModel::setPresentation(const DictationPresentation& presentation) {
    if (presentation == m_presentation) return;
    m_presentation = presentation;
    rebuild();
}

// There is no equality test here, unlike in the other setters that rebuild: each call rebuilds,
// because the layout is made from the actions too.
void CapsuleModel::setActions(CapsuleActions actions) {
    m_actions = std::move(actions);
    rebuild();
}

// The time is stored in every phase, so a later rebuild for another reason still sees the latest
// value.
void CapsuleModel::setElapsed(double seconds) {
    if (seconds == m_elapsed) return;
    m_elapsed = seconds;
    // Only the listening headline shows the time.
    if (m_presentation.phase().kind() == DictationPresentation::Phase::Kind::listening) rebuild();
}

void CapsuleModel::setIncreasedContrast(bool on) {
    if (on == m_increasedContrast) return;
    m_increasedContrast = on;
    rebuild();
}

void CapsuleModel::setFeatures(std::function<SpeechFeatures()> features) {
    // The cast holds because the constructor stores a Features here and nothing replaces it.
    static_cast<Features*>(m_features)->read = std::move(features);
}

void CapsuleModel::rebuild() {
    const auto& phase = m_presentation.phase();
    // Kept in a local first, since the test below needs the old layout and the old phase next to
    // the new ones.
    auto layout = CapsuleLayout::make(m_presentation, m_actions, m_elapsed, m_increasedContrast);
    // Appearing and hiding are the host's; only a capsule on screen animates its layout.
    const bool hiddenKind = phase.kind() == DictationPresentation::Phase::Kind::hidden;
    const bool shownBefore = m_shownPhase.kind() != DictationPresentation::Phase::Kind::hidden;
    // Going from hidden to shown or back gives false. So does a rebuild that keeps phase and
    // expansion, such as the time going from 0:07 to 0:08: the view then updates without the
    // transition.
    const bool moves = shownBefore && !hiddenKind && (!(phase == m_shownPhase) || layout.expanded != m_layout.expanded);
    m_shownPhase = phase;
    m_layout = std::move(layout);
    if (moves) Q_EMIT layoutTransition();
    Q_EMIT changed();
}

bool CapsuleModel::hidden() const {
    return m_presentation.phase().kind() == DictationPresentation::Phase::Kind::hidden;
}

QString CapsuleModel::sessionID() const { return uuidText(m_presentation.id()); }

QString CapsuleModel::headlineTone() const {
    switch (m_layout.headlineTone) {
    case CapsuleLayout::Tone::success: return QStringLiteral("success");
    case CapsuleLayout::Tone::attention: return QStringLiteral("attention");
    case CapsuleLayout::Tone::failure: return QStringLiteral("failure");
    case CapsuleLayout::Tone::primary: break;
    }
    return QStringLiteral("primary");
}

// Keeps the layout's order, because the view hands a title's position back to retryIn().
QStringList CapsuleModel::retryMenu() const {
    QStringList titles;
    for (const auto& item : m_layout.retryMenu) titles << item.title;
    return titles;
}

// Plain maps, as QML can read their keys without ButtonItem being a registered type. "name" is the
// string to pass to press().
QVariantList CapsuleModel::buttons(const std::vector<CapsuleLayout::ButtonItem>& items) {
    QVariantList out;
    for (const auto& item : items)
        out << QVariantMap{{QStringLiteral("name"), buttonName(item.button)},
                           {QStringLiteral("title"), item.title},
                           {QStringLiteral("symbol"), item.symbol},
                           {QStringLiteral("style"), styleName(item.style)},
                           {QStringLiteral("enabled"), item.enabled}};
    return out;
}

// A button counts only if the current layout lists it as enabled, so a late click on one that has
// just gone is dropped. A listed button whose action is not set does nothing either.
void CapsuleModel::press(const QString& button) {
    const auto shown = [&](const std::vector<CapsuleLayout::ButtonItem>& items) {
        for (const auto& item : items)
            if (buttonName(item.button) == button) return item.enabled;
        return false;
    };
    if (!shown(m_layout.leading) && !shown(m_layout.trailing)) return;
    // Copies first: an action may change what the capsule shows.
    const auto actions = m_actions;
    if (button == QLatin1String("stop") && actions.stop)
        actions.stop();
    else if (button == QLatin1String("cancel") && actions.cancel)
        actions.cancel();
    else if (button == QLatin1String("done") && actions.dismiss)
        actions.dismiss();
    else if (button == QLatin1String("copy") && actions.copy)
        (*actions.copy)();
    else if (button == QLatin1String("retry") && actions.retry && actions.retry->run)
        actions.retry->run(std::nullopt);
    else if (button == QLatin1String("showInDictations") && actions.showInDictations)
        (*actions.showInDictations)();
    else if (button == QLatin1String("openSettings") && actions.openSettings)
        (*actions.openSettings)();
}

// The sign is tested before the cast, as -1 would become a huge unsigned index. Language and
// function are copied because running the action may rebuild the menu or replace the actions.
// press("retry") passes no language, while this passes the chosen one.
void CapsuleModel::retryIn(int index) {
    if (index < 0 || std::size_t(index) >= m_layout.retryMenu.size() || !m_actions.retry || !m_actions.retry->run)
        return;
    const auto language = m_layout.retryMenu[std::size_t(index)].language;
    const auto run = m_actions.retry->run;
    run(language);
}

}  // namespace quillora
