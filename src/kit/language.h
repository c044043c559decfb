#pragma once

#include <QHashFunctions>
#include <QString>

namespace quillora {

// A speech language, identified by its code. A code outside the supported set is kept as it is.
struct Language {
    QString code;

    friend bool operator==(const Language&, const Language&) = default;
};

inline size_t qHash(const Language& language, size_t seed = 0) {
    return qHash(language.code, seed);
}

}  // namespace quillora
