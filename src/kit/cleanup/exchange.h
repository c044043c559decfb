#pragma once

#include <QHashFunctions>
#include <QString>

namespace quillora {

// One example exchange of a prompt: a user turn and the assistant turn that answers it.
struct Exchange {
    QString input;
    QString reply;

    friend bool operator==(const Exchange&, const Exchange&) = default;
};

inline size_t qHash(const Exchange& exchange, size_t seed = 0) {
    return qHashMulti(seed, exchange.input, exchange.reply);
}

}  // namespace quillora
