#include "design/quillora_design.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMetaEnum>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <numbers>

namespace quillora {

namespace {

QPointer<QuilloraDesign>& sharedInstance() {
    static QPointer<QuilloraDesign> instance;
    return instance;
}

QPalette currentPalette() { return qGuiApp ? QGuiApplication::palette() : QPalette(); }

}  // namespace

QColor QuilloraDesign::Adaptive::resolve(Appearance appearance) const {
    const quint32 value = appearance == Appearance::dark ? dark : light;
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QuilloraDesign::Adaptive QuilloraDesign::adaptive(Brand brand) {
    switch (brand) {
    case Brand::accent: return {0x585DA0, 0xAAAEE9};
    case Brand::onAccent: return {0xFFFFFF, 0x202337};
    case Brand::selection: return {0xE9E9F6, 0x3B3E5C};
    case Brand::selectionText: return {0x414783, 0xDFE0FF};
    case Brand::success: return {0x2A6E44, 0x7FD3A0};
    case Brand::attention: return {0x8A5300, 0xF2B866};
    case Brand::failure: return {0xB3261E, 0xFF8F85};
    }
    return {0, 0};
}

QuilloraDesign::Appearance QuilloraDesign::appearanceOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QuilloraDesign::Transition QuilloraDesign::transitionFor(bool reduced) {
    if (reduced) return {Transition::Kind::easeOut, 0, 0, 0.1};
    return transition;
}

QVariantMap QuilloraDesign::transitionOf(bool reduced) const {
    const auto t = transitionFor(reduced);
    // A spring of this response and damping fraction, with unit mass.
    const double omega = t.response > 0 ? 2 * std::numbers::pi / t.response : 0;
    return {{QStringLiteral("spring"), t.kind == Transition::Kind::spring},
            {QStringLiteral("response"), t.response},
            {QStringLiteral("dampingFraction"), t.dampingFraction},
            {QStringLiteral("duration"), t.kind == Transition::Kind::spring ? t.response * 1000 : t.duration * 1000},
            {QStringLiteral("stiffness"), omega * omega},
            {QStringLiteral("damping"), 2 * t.dampingFraction * omega}};
}

double QuilloraDesign::textSize(TextStyle style, double scale) {
    double size = 13;
    switch (style) {
    case TextStyle::body: size = 13; break;
    case TextStyle::callout: size = 12; break;
    case TextStyle::caption: size = 10; break;
    case TextStyle::headline: size = 13; break;
    case TextStyle::title2: size = 17; break;
    case TextStyle::title3: size = 15; break;
    }
    return size * scale;
}

double QuilloraDesign::textSizeOf(TextStyle style) const { return textSize(style, m_accessibility->textScale()); }

double QuilloraDesign::textSize(const QString& style) const {
    bool ok = false;
    const int value = QMetaEnum::fromType<TextStyle>().keyToValue(style.toLatin1().constData(), &ok);
    return textSizeOf(ok ? TextStyle(value) : TextStyle::body);
}

QuilloraDesign::QuilloraDesign(QObject* parent)
    : QObject(parent),
      m_appearance(appearanceOf(currentPalette())),
      m_radius(new DesignRadius(this)),
      m_opacity(new DesignOpacity(this)),
      m_accessibility(new AccessibilitySettings(this)) {
    if (qGuiApp) qGuiApp->installEventFilter(this);
}

QuilloraDesign::~QuilloraDesign() = default;

QuilloraDesign* QuilloraDesign::shared() {
    auto& instance = sharedInstance();
    if (!instance) instance = new QuilloraDesign(qGuiApp);
    return instance;
}

QuilloraDesign* QuilloraDesign::create(QQmlEngine*, QJSEngine*) {
    auto* design = shared();
    QJSEngine::setObjectOwnership(design, QJSEngine::CppOwnership);
    return design;
}

void QuilloraDesign::setAppearance(Appearance appearance) {
    m_followsPalette = false;
    if (m_appearance == appearance) return;
    m_appearance = appearance;
    Q_EMIT appearanceChanged();
    Q_EMIT colorsChanged();
}

void QuilloraDesign::followPalette() {
    m_followsPalette = true;
    paletteChanged();
}

QColor QuilloraDesign::canvas() const { return currentPalette().color(QPalette::Window); }
QColor QuilloraDesign::elevated() const { return currentPalette().color(QPalette::Base); }
QColor QuilloraDesign::reading() const { return currentPalette().color(QPalette::Base); }
QColor QuilloraDesign::primary() const { return currentPalette().color(QPalette::WindowText); }
QColor QuilloraDesign::platformAccent() const { return currentPalette().color(QPalette::Highlight); }

QColor QuilloraDesign::secondary() const {
    QColor color = primary();
    color.setAlphaF(0.55f);
    return color;
}

bool QuilloraDesign::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) paletteChanged();
    return QObject::eventFilter(watched, event);
}

void QuilloraDesign::paletteChanged() {
    if (m_followsPalette) {
        const auto appearance = appearanceOf(currentPalette());
        if (appearance != m_appearance) {
            m_appearance = appearance;
            Q_EMIT appearanceChanged();
        }
    }
    Q_EMIT colorsChanged();
}

void QuilloraDesign::spaceLines(QQuickTextDocument* document, double spacing) const {
    if (document) spaceLinesOf(document->textDocument(), spacing);
}

void QuilloraDesign::spaceLinesOf(QTextDocument* document, double spacing) {
    if (!document) return;
    // Only blocks that lack the spacing are touched: a change of format notifies the view as a
    // change of text, which would call this again.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        if (current.lineHeightType() == QTextBlockFormat::LineDistanceHeight && current.lineHeight() == spacing)
            continue;
        QTextBlockFormat format;
        format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor(block).mergeBlockFormat(format);
    }
}

}  // namespace quillora
