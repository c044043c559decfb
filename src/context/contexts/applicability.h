#pragma once

#include "context/contexts/context.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// Where a context applies, in words the contexts pages can show; taken from its rules as stored.
struct Applicability {
    struct Chat {
        QString app;
        QString title;

        friend bool operator==(const Chat&, const Chat&) = default;
    };

    // Bundle identifiers of the deciding app rules, in rule order.
    QStringList deciding;
    // Bundle identifiers of the suggesting app rules, in rule order.
    QStringList suggesting;
    QStringList websites;
    // The first chat rule; later ones are not shown.
    std::optional<Chat> chat;
    // The built-in generic writing style, the one that stands when nothing decides.
    bool isFallback = false;

    friend bool operator==(const Applicability&, const Applicability&) = default;
};

}  // namespace quillora
