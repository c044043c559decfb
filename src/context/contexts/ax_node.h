#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quillora {

// One node of an accessibility tree as the context walks see it.
class AXNode {
public:
    virtual ~AXNode() = default;
    [[nodiscard]] virtual QString role() const = 0;
    [[nodiscard]] virtual QString subrole() const = 0;
    [[nodiscard]] virtual QString label() const = 0;
    [[nodiscard]] virtual QString identifier() const = 0;
    [[nodiscard]] virtual QStringList classes() const = 0;
    [[nodiscard]] virtual std::vector<std::unique_ptr<AXNode>> children() const = 0;
};

}  // namespace quillora
