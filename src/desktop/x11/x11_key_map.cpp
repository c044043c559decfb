#include "desktop/x11/x11_key_map.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace quillora {

namespace {

// Stored key code → evdev X key code.
constexpr std::pair<std::uint16_t, std::uint8_t> keyTable[] = {
    {0, 38},    {1, 39},    {2, 40},    {3, 41},    {4, 43},    {5, 42},    {6, 52},    {7, 53},    {8, 54},
    {9, 55},    {10, 94},   {11, 56},   {12, 24},   {13, 25},   {14, 26},   {15, 27},   {16, 29},   {17, 28},
    {18, 10},   {19, 11},   {20, 12},   {21, 13},   {22, 15},   {23, 14},   {24, 21},   {25, 18},   {26, 16},
    {27, 20},   {28, 17},   {29, 19},   {30, 35},   {31, 32},   {32, 30},   {33, 34},   {34, 31},   {35, 33},
    {36, 36},   {37, 46},   {38, 44},   {39, 48},   {40, 45},   {41, 47},   {42, 51},   {43, 59},   {44, 61},
    {45, 57},   {46, 58},   {47, 60},   {48, 23},   {49, 65},   {50, 49},   {51, 22},   {53, 9},    {54, 134},
    {55, 133},  {56, 50},   {57, 66},   {58, 64},   {59, 37},   {60, 62},   {61, 108},  {62, 105},  {64, 195},
    {65, 91},   {67, 63},   {69, 86},   {71, 77},   {75, 106},  {76, 104},  {78, 82},   {79, 196},  {80, 197},
    {81, 125},  {82, 90},   {83, 87},   {84, 88},   {85, 89},   {86, 83},   {87, 84},   {88, 85},   {89, 79},
    {90, 198},  {91, 80},   {92, 81},   {96, 71},   {97, 72},   {98, 73},   {99, 69},   {100, 74},  {101, 75},
    {103, 95},  {105, 191}, {106, 194}, {107, 192}, {109, 76},  {110, 135}, {111, 96},  {113, 193}, {114, 118},
    {115, 110}, {116, 112}, {117, 119}, {118, 70},  {119, 115}, {120, 68},  {121, 117}, {122, 67},  {123, 113},
    {124, 114}, {125, 116}, {126, 111},
};

struct Tables {
    std::array<std::int32_t, 256> toVirtual{};
    std::array<std::int32_t, 128> toX{};
    Tables() {
        toVirtual.fill(-1);
        toX.fill(-1);
        for (auto [virtualKey, x] : keyTable) {
            toVirtual[x] = virtualKey;
            toX[virtualKey] = x;
        }
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

namespace X11KeyMap {

std::optional<std::uint16_t> virtualKey(std::uint8_t x) {
    const auto v = tables().toVirtual[x];
    if (v < 0) return std::nullopt;
    return std::uint16_t(v);
}

std::uint16_t virtualKeyOrUnmapped(std::uint8_t x) { return virtualKey(x).value_or(std::uint16_t(unmappedBase | x)); }

std::optional<std::uint8_t> xKeycode(std::uint16_t v) {
    if (v >= tables().toX.size() || tables().toX[v] < 0) return std::nullopt;
    return std::uint8_t(tables().toX[v]);
}

bool isModifierKey(std::uint8_t x) {
    const auto v = virtualKey(x);
    return v && ShortcutBinding::modifierKeyCodes().contains(*v);
}

ShortcutModifiers modifierFlag(std::uint8_t x) {
    const auto v = virtualKey(x);
    if (!v) return {};
    const auto& lone = ShortcutBinding::loneModifierKeys();
    const auto found = lone.find(*v);
    return found == lone.end() ? ShortcutModifiers() : found->second;
}

ShortcutModifiers fromXState(std::uint16_t state) {
    ShortcutModifiers m;
    if (state & shiftMask) m.insert(ShortcutModifiers::shift());
    if (state & controlMask) m.insert(ShortcutModifiers::control());
    if (state & mod1Mask) m.insert(ShortcutModifiers::option());
    if (state & mod4Mask) m.insert(ShortcutModifiers::command());
    return m;
}

std::optional<std::uint16_t> toXState(ShortcutModifiers m) {
    if (m.contains(ShortcutModifiers::function())) return std::nullopt;
    std::uint16_t state = 0;
    if (m.contains(ShortcutModifiers::shift())) state |= shiftMask;
    if (m.contains(ShortcutModifiers::control())) state |= controlMask;
    if (m.contains(ShortcutModifiers::option())) state |= mod1Mask;
    if (m.contains(ShortcutModifiers::command())) state |= mod4Mask;
    return state;
}

const std::vector<std::uint16_t>& lockCombinations() {
    static const std::vector<std::uint16_t> combinations{0, lockMask, mod2Mask, std::uint16_t(lockMask | mod2Mask)};
    return combinations;
}

}  // namespace X11KeyMap

struct X11KeyNames::Keymap {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    ~Keymap() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }
};

X11KeyNames::X11KeyNames(const QString& display) : m_keymap(std::make_unique<Keymap>()) {
    m_keymap->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!m_keymap->context) return;
    const QByteArray name = display.toLocal8Bit();
    if (auto* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
        !xcb_connection_has_error(connection)) {
        if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const auto device = xkb_x11_get_core_keyboard_device_id(connection);
            if (device >= 0) {
                m_keymap->keymap =
                    xkb_x11_keymap_new_from_device(m_keymap->context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
            }
        }
        xcb_disconnect(connection);
    } else {
        xcb_disconnect(connection);
    }
    if (!m_keymap->keymap) {
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        m_keymap->keymap = xkb_keymap_new_from_names(m_keymap->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
}

X11KeyNames::~X11KeyNames() = default;

QString X11KeyNames::keyName(std::uint16_t virtualKey) const {
    const auto fallback = QStringLiteral("Key %1").arg(virtualKey);
    const auto x = X11KeyMap::xKeycode(virtualKey);
    if (!x || !m_keymap->keymap) return fallback;
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap->keymap, *x, 0, 0, &syms) < 1) return fallback;
    const auto sym = syms[0];
    const auto codepoint = xkb_keysym_to_utf32(sym);
    if (codepoint > 0x20 && codepoint != 0x7F && (sym < 0xFF80 || sym > 0xFFBD)) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(&codepoint), 1).toUpper();
    }
    char buffer[64];
    if (xkb_keysym_get_name(sym, buffer, sizeof buffer) <= 0) return fallback;
    QString text = QString::fromLatin1(buffer);
    static const std::pair<const char*, const char*> readable[] = {
        {"space", "Space"},    {"BackSpace", "Backspace"}, {"Prior", "Page Up"},
        {"Next", "Page Down"}, {"Caps_Lock", "Caps Lock"}, {"Num_Lock", "Num Lock"},
    };
    for (auto [from, to] : readable) {
        if (text == QLatin1String(from)) return QString::fromLatin1(to);
    }
    if (text.startsWith(QLatin1String("KP_"))) text = QStringLiteral("Keypad ") + text.mid(3);
    return text.replace(QLatin1Char('_'), QLatin1Char(' '));
}

}  // namespace quillora
