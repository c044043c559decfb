#include "desktop/accessibility/ax_attributes.h"

#include <QDBusArgument>
#include <QDBusObjectPath>

namespace quillora::AXAttributes {

namespace {

const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString textInterface = QStringLiteral("org.a11y.atspi.Text");

bool has(std::uint64_t states, int state) { return (states >> state) & 1U; }

std::optional<quint32> role(const AccessibilityBus& bus, const AXElement& element, AXError* code) {
    const auto reply = bus.call(element, accessible, QStringLiteral("GetRole"));
    if (code) *code = reply.code;
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return std::nullopt;
    return reply.arguments.first().toUInt();
}

AXValue stringProperty(const AccessibilityBus& bus, const AXElement& element, const QString& name) {
    const auto reply = bus.property(element, accessible, name);
    if (reply.code != AXErrorCode::success) return {reply.code, {}};
    return {AXErrorCode::success, reply.arguments.first().toString()};
}

bool countsUtf16(const AccessibilityBus& bus, const AXElement& element) {
    return bus.toolkit(element) == QStringLiteral("Qt");
}

std::optional<qint64> intProperty(const AccessibilityBus& bus, const AXElement& element, const QString& name,
                                  AXError& code) {
    const auto reply = bus.property(element, textInterface, name);
    code = reply.code;
    if (reply.code != AXErrorCode::success) return std::nullopt;
    return reply.arguments.first().toLongLong();
}

std::optional<QString> text(const AccessibilityBus& bus, const AXElement& element, qint64 start, qint64 end,
                            AXError& code) {
    const auto reply = bus.call(element, textInterface, QStringLiteral("GetText"), {int(start), int(end)});
    code = reply.code;
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return std::nullopt;
    return reply.arguments.first().toString();
}

// Walks another toolkit's text from its start, one piece at a time, and converts its character
// offsets into UTF-16 offsets or back through the text before them. Offsets asked of one walk
// never go down, so each piece is read once.
class OffsetWalk {
public:
    OffsetWalk(const AccessibilityBus& bus, const AXElement& element) : m_bus(bus), m_element(element) {}

    // The UTF-16 units before a character offset; an offset past the end gives the text's length.
    std::optional<qint64> units(qint64 characters, AXError& code) {
        if (characters <= 0) return 0;
        while (!m_end && characters > m_startCharacters + m_characters) {
            if (!next(code)) return std::nullopt;
        }
        qint64 units = m_startUnits;
        qint64 counted = m_startCharacters;
        for (qsizetype i = 0; i < m_piece.size() && counted < characters; ++i, ++units) {
            if (!m_piece.at(i).isLowSurrogate()) ++counted;
        }
        // A character made of a surrogate pair ends after its second half.
        while (units - m_startUnits < m_piece.size() && m_piece.at(qsizetype(units - m_startUnits)).isLowSurrogate())
            ++units;
        return units;
    }

    // The characters before a UTF-16 offset; an offset past the end gives the text's length.
    std::optional<qint64> characters(qint64 units, AXError& code) {
        if (units <= 0) return 0;
        while (!m_end && units > m_startUnits + m_piece.size()) {
            if (!next(code)) return std::nullopt;
        }
        qint64 characters = m_startCharacters;
        for (qsizetype i = 0; i < m_piece.size() && m_startUnits + i < units; ++i) {
            if (!m_piece.at(i).isLowSurrogate()) ++characters;
        }
        return characters;
    }

private:
    bool next(AXError& code) {
        m_startCharacters += m_characters;
        m_startUnits += m_piece.size();
        if (m_startCharacters >= offsetLimit) {
            code = AXErrorCode::cannotComplete;
            return false;
        }
        auto piece = text(m_bus, m_element, m_startCharacters, m_startCharacters + pieceLimit, code);
        if (!piece) return false;
        m_piece = std::move(*piece);
        m_characters = 0;
        for (const QChar c : m_piece) {
            if (!c.isLowSurrogate()) ++m_characters;
        }
        m_end = m_characters < pieceLimit;
        return true;
    }

    const AccessibilityBus& m_bus;
    const AXElement& m_element;
    QString m_piece;
    qint64 m_startCharacters = 0;
    qint64 m_startUnits = 0;
    qint64 m_characters = 0;
    bool m_end = false;
};

// Character offsets of other toolkits become UTF-16 offsets, in order.
std::optional<std::pair<qint64, qint64>> toUnits(const AccessibilityBus& bus, const AXElement& element, qint64 first,
                                                 qint64 second, AXError& code) {
    if (countsUtf16(bus, element)) return std::pair{first, second};
    OffsetWalk walk(bus, element);
    const auto a = walk.units(first, code);
    const auto b = a ? walk.units(second, code) : std::nullopt;
    if (!b) return std::nullopt;
    return std::pair{*a, *b};
}

std::optional<std::pair<qint64, qint64>> toCharacters(const AccessibilityBus& bus, const AXElement& element,
                                                      qint64 first, qint64 second, AXError& code) {
    if (countsUtf16(bus, element)) return std::pair{first, second};
    OffsetWalk walk(bus, element);
    const auto a = walk.characters(first, code);
    const auto b = a ? walk.characters(second, code) : std::nullopt;
    if (!b) return std::nullopt;
    return std::pair{*a, *b};
}

AXValue selectedRange(const AccessibilityBus& bus, const AXElement& element) {
    AXError code = AXErrorCode::success;
    const auto selections = bus.call(element, textInterface, QStringLiteral("GetNSelections"));
    if (selections.code != AXErrorCode::success) return {selections.code, {}};
    qint64 start = 0;
    qint64 end = 0;
    const bool selected = !selections.arguments.isEmpty() && selections.arguments.first().toInt() > 0;
    // A terminal's selection is the mouse's, which a paste neither replaces nor moves: its caret
    // is where pasted text goes.
    if (selected && role(bus, element, nullptr) != Role::terminal) {
        const auto selection = bus.call(element, textInterface, QStringLiteral("GetSelection"), {0});
        if (selection.code != AXErrorCode::success || selection.arguments.size() < 2) return {selection.code, {}};
        start = selection.arguments.at(0).toLongLong();
        end = selection.arguments.at(1).toLongLong();
        if (end < start) std::swap(start, end);
    } else {
        const auto caret = intProperty(bus, element, QStringLiteral("CaretOffset"), code);
        if (!caret) return {code, {}};
        start = end = *caret;
    }
    const auto units = toUnits(bus, element, start, end, code);
    if (!units) return {code, {}};
    return {AXErrorCode::success, QVariant::fromValue(AXRange{units->first, units->second - units->first})};
}

AXValue characterCount(const AccessibilityBus& bus, const AXElement& element) {
    AXError code = AXErrorCode::success;
    const auto count = intProperty(bus, element, QStringLiteral("CharacterCount"), code);
    if (!count) return {code, {}};
    const auto units = toUnits(bus, element, *count, *count, code);
    if (!units) return {code, {}};
    return {AXErrorCode::success, QVariant::fromValue(qint64(units->first))};
}

AXValue value(const AccessibilityBus& bus, const AXElement& element) {
    AXError code = AXErrorCode::success;
    const auto count = intProperty(bus, element, QStringLiteral("CharacterCount"), code);
    if (!count) return {code, {}};
    // The whole value only up to one piece: a larger field is read in ranges instead.
    if (*count > pieceLimit) return {AXErrorCode::cannotComplete, {}};
    const auto whole = text(bus, element, 0, *count, code);
    if (!whole) return {code, {}};
    return {AXErrorCode::success, *whole};
}

std::optional<AXElement> activeWindow(const AccessibilityBus& bus, const AXElement& application, AXError& code) {
    const auto windows = children(bus, {application.service, AXElement::rootPath, application.timeout}, &code);
    if (windows.empty()) {
        if (code == AXErrorCode::success) code = AXErrorCode::noValue;
        return std::nullopt;
    }
    for (const auto& window : windows) {
        const auto s = states(bus, window);
        if (s && has(*s, State::active)) return window;
    }
    return windows.front();
}

}  // namespace

std::optional<std::uint64_t> states(const AccessibilityBus& bus, const AXElement& element, AXError* code) {
    const auto reply = bus.call(element, accessible, QStringLiteral("GetState"));
    if (code) *code = reply.code;
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return std::nullopt;
    QList<uint> words;
    const auto& value = reply.arguments.first();
    if (value.canConvert<QDBusArgument>()) {
        qvariant_cast<QDBusArgument>(value) >> words;
    } else {
        words = value.value<QList<uint>>();
    }
    std::uint64_t bits = 0;
    if (!words.isEmpty()) bits |= words.at(0);
    if (words.size() > 1) bits |= std::uint64_t(words.at(1)) << 32;
    return bits;
}

std::vector<AXElement> children(const AccessibilityBus& bus, const AXElement& element, AXError* code) {
    const auto reply = bus.call(element, accessible, QStringLiteral("GetChildren"));
    if (code) *code = reply.code;
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return {};
    return objectReferences(reply.arguments.first(), element.timeout);
}

QString roleName(quint32 role, std::uint64_t s) {
    const bool editable = has(s, State::editable);
    switch (role) {
    case Role::entry: return editable ? QStringLiteral("AXTextField") : QStringLiteral("AXStaticText");
    case Role::passwordText: return QStringLiteral("AXTextField");
    case Role::text:
        if (!editable) return QStringLiteral("AXStaticText");
        return has(s, State::multiLine) ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case Role::documentText:
    case Role::paragraph:
    case Role::section:
        if (editable) return QStringLiteral("AXTextArea");
        return role == Role::section ? QStringLiteral("AXGroup") : QStringLiteral("AXStaticText");
    case Role::comboBox:
        // One the user can't type into is a pop-up list, not a text field.
        return editable ? QStringLiteral("AXComboBox") : QStringLiteral("AXPopUpButton");
    case Role::terminal: return QStringLiteral("AXTerminal");
    case Role::pushButton: return QStringLiteral("AXButton");
    case Role::frame:
    case Role::window:
    case Role::dialog: return QStringLiteral("AXWindow");
    case Role::label:
    case Role::staticText:
    case Role::heading: return QStringLiteral("AXStaticText");
    case Role::panel:
    case Role::filler:
    case Role::grouping:
    case Role::scrollPane: return QStringLiteral("AXGroup");
    case Role::list: return QStringLiteral("AXList");
    case Role::listItem: return QStringLiteral("AXRow");
    case Role::link: return QStringLiteral("AXLink");
    case Role::toolBar: return QStringLiteral("AXToolbar");
    case Role::documentWeb: return QStringLiteral("AXWebArea");
    case Role::application: return QStringLiteral("AXApplication");
    default: return QStringLiteral("AXUnknown");
    }
}

AXValue focused(const AccessibilityBus& bus, const AXElement& root) {
    if (!bus.isTrusted()) return {AXErrorCode::apiDisabled, {}};
    const auto last = bus.lastFocused(root.isSystemWide() ? QString() : root.service);
    if (last) {
        AXElement element{last->service, last->path, root.timeout};
        const auto s = states(bus, element);
        if (s && has(*s, State::focused) && !has(*s, State::defunct))
            return {AXErrorCode::success, QVariant::fromValue(element)};
    }
    if (root.isSystemWide()) return {AXErrorCode::noValue, {}};
    AXError code = AXErrorCode::success;
    const auto window = activeWindow(bus, root, code);
    if (!window) return {code, {}};
    // Each element with whether its parent is focused. Qt marks the current item of every list
    // and table focused, focused view or not: an item counts only inside a focused view.
    std::vector<std::pair<AXElement, bool>> queue{{*window, false}};
    int visited = 0;
    for (std::size_t i = 0; i < queue.size() && visited < focusWalkLimit; ++i, ++visited) {
        const AXElement element = queue[i].first;
        const auto s = states(bus, element, &code);
        if (code == AXErrorCode::cannotComplete) return {code, {}};
        const bool focused = s && has(*s, State::focused);
        if (focused) {
            const auto r = role(bus, element, nullptr);
            const bool item = r == Role::listItem || r == Role::tableCell;
            if (!item || queue[i].second) {
                bus.noteFocused(element);
                return {AXErrorCode::success, QVariant::fromValue(element)};
            }
        }
        for (auto& child : children(bus, element)) queue.emplace_back(std::move(child), focused);
    }
    return {AXErrorCode::noValue, {}};
}

AXValue copy(const AccessibilityBus& bus, const AXElement& element, const QString& attribute) {
    if (!bus.isTrusted()) return {AXErrorCode::apiDisabled, {}};
    if (element.isSystemWide()) {
        if (attribute == QStringLiteral("AXFocusedUIElement")) return focused(bus, element);
        return {AXErrorCode::attributeUnsupported, {}};
    }
    AXError code = AXErrorCode::success;
    if (attribute == QStringLiteral("AXRole") || attribute == QStringLiteral("AXSubrole")) {
        const auto r = role(bus, element, &code);
        if (!r) return {code, {}};
        if (attribute == QStringLiteral("AXSubrole")) {
            if (*r == Role::passwordText) return {AXErrorCode::success, QStringLiteral("AXSecureTextField")};
            return {AXErrorCode::noValue, {}};
        }
        const auto s = states(bus, element, &code);
        if (!s) return {code, {}};
        return {AXErrorCode::success, roleName(*r, *s)};
    }
    if (attribute == QStringLiteral("AXEnabled")) {
        const auto s = states(bus, element, &code);
        if (!s) return {code, {}};
        return {AXErrorCode::success, has(*s, State::enabled)};
    }
    if (attribute == QStringLiteral("AXTitle")) return stringProperty(bus, element, QStringLiteral("Name"));
    if (attribute == QStringLiteral("AXDescription"))
        return stringProperty(bus, element, QStringLiteral("Description"));
    if (attribute == QStringLiteral("AXIdentifier"))
        return stringProperty(bus, element, QStringLiteral("AccessibleId"));
    if (attribute == QStringLiteral("AXSelectedTextRange")) return selectedRange(bus, element);
    if (attribute == QStringLiteral("AXNumberOfCharacters")) return characterCount(bus, element);
    if (attribute == QStringLiteral("AXValue")) return value(bus, element);
    if (attribute == QStringLiteral("AXChildren")) {
        const auto list = children(bus, element, &code);
        if (code != AXErrorCode::success) return {code, {}};
        return {AXErrorCode::success, QVariant::fromValue(QList<AXElement>(list.begin(), list.end()))};
    }
    if (attribute == QStringLiteral("AXFocusedUIElement")) {
        return focused(bus, {element.service, AXElement::rootPath, element.timeout});
    }
    if (attribute == QStringLiteral("AXFocusedWindow") || attribute == QStringLiteral("AXMainWindow")) {
        const auto window = activeWindow(bus, element, code);
        if (!window) return {code, {}};
        return {AXErrorCode::success, QVariant::fromValue(*window)};
    }
    if (attribute == QStringLiteral("AXDocument")) {
        const auto reply = bus.call(element, QStringLiteral("org.a11y.atspi.Document"),
                                    QStringLiteral("GetAttributeValue"), {QStringLiteral("DocURL")});
        if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return {reply.code, {}};
        const auto url = reply.arguments.first().toString();
        if (url.isEmpty()) return {AXErrorCode::noValue, {}};
        return {AXErrorCode::success, url};
    }
    if (attribute == QStringLiteral("AXManualAccessibility")) {
        // Whether the tree is there: a window with children under the root.
        const auto windows = children(bus, {element.service, AXElement::rootPath, element.timeout}, &code);
        if (code != AXErrorCode::success) return {code, {}};
        for (const auto& window : windows) {
            if (!children(bus, window).empty()) return {AXErrorCode::success, true};
        }
        return {AXErrorCode::success, false};
    }
    return {AXErrorCode::attributeUnsupported, {}};
}

AXValue stringForRange(const AccessibilityBus& bus, const AXElement& element, AXRange range) {
    if (!bus.isTrusted()) return {AXErrorCode::apiDisabled, {}};
    if (range.location < 0 || range.length < 0) return {AXErrorCode::failure, {}};
    AXError code = AXErrorCode::success;
    const auto characters = toCharacters(bus, element, range.location, range.location + range.length, code);
    if (!characters) return {code, {}};
    const auto piece = text(bus, element, characters->first, characters->second, code);
    if (!piece) return {code, {}};
    return {AXErrorCode::success, *piece};
}

AXError setBool(const AccessibilityBus& bus, const AXElement& element, const QString& attribute, bool value) {
    if (!bus.isTrusted()) return AXErrorCode::apiDisabled;
    if (attribute != QStringLiteral("AXManualAccessibility")) return AXErrorCode::attributeUnsupported;
    if (!value) return AXErrorCode::success;
    if (element.isNull()) return AXErrorCode::invalidUIElement;
    // AT-SPI bridges build their whole tree once the bus is enabled.
    bus.requestTrust();
    return AXErrorCode::success;
}

AXError pid(const AccessibilityBus& bus, const AXElement& element, qint32& pid) {
    if (!bus.isTrusted()) return AXErrorCode::apiDisabled;
    const auto found = bus.pid(element.service, element.timeout);
    if (!found) return AXErrorCode::invalidUIElement;
    pid = *found;
    return AXErrorCode::success;
}

}  // namespace quillora::AXAttributes
