#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// A link of the "quillora" scheme: quillora://dictate?language=de&context=Email, quillora://stop,
// quillora://cancel. Payloads stay as written; the controller matches them when it performs.
struct IntentLink {
    enum class Kind { dictate, stop, cancel };

    Kind kind = Kind::dictate;
    // dictate only: a language code and a context name.
    std::optional<QString> language;
    std::optional<QString> context;

    [[nodiscard]] static IntentLink dictate(std::optional<QString> language = std::nullopt,
                                            std::optional<QString> context = std::nullopt) {
        return {Kind::dictate, std::move(language), std::move(context)};
    }
    [[nodiscard]] static IntentLink stop() { return {Kind::stop, {}, {}}; }
    [[nodiscard]] static IntentLink cancel() { return {Kind::cancel, {}, {}}; }

    // None for anything that is not a link of this application. Scheme and host are compared
    // without regard to case, the host as written (percent escapes and all); query item names
    // exactly.
    [[nodiscard]] static std::optional<IntentLink> fromUrl(const QString& url);
    // A URL already parsed, whose host is the one Qt normalised.
    [[nodiscard]] static std::optional<IntentLink> fromUrl(const QUrl& url) {
        return fromUrl(url.toString(QUrl::FullyEncoded));
    }

    friend bool operator==(const IntentLink&, const IntentLink&) = default;
};

}  // namespace quillora
