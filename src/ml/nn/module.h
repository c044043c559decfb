#pragma once

#include "ml/array.h"
#include "ml/tensor_error.h"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillora::ml {

class Module;
using ModulePtr = std::shared_ptr<Module>;

// Parameters as nested keys: "layers.0.q_proj.lora_a" becomes layers → 0 → q_proj → lora_a.
struct ParameterTree {
    std::map<std::string, ParameterTree> children;
    std::optional<Array> value;

    // Splits every key at ".".
    static ParameterTree fromFlat(const std::map<std::string, Array>& tensors);
};

// A node of a model: named parameters and named children (single modules or lists, whose elements
// are named by their decimal index). A leaf is a module without children; its path joins the names
// from the root with ".".
class Module {
public:
    virtual ~Module();

    void setParameter(const std::string& name, Array value);
    void setModule(const std::string& name, ModulePtr module);
    void setModules(const std::string& name, std::vector<ModulePtr> modules);

    [[nodiscard]] const Array* parameter(std::string_view name) const;
    [[nodiscard]] ModulePtr child(std::string_view name) const;
    [[nodiscard]] const std::vector<ModulePtr>* childList(std::string_view name) const;
    // The child `name` as a T; aborts when it is missing or of another kind (a programming error).
    template <typename T>
    [[nodiscard]] T& childAs(std::string_view name) const {
        auto* typed = dynamic_cast<T*>(child(name).get());
        if (typed == nullptr) missingChild(name);
        return *typed;
    }

    // Leaf modules by dotted path, in declaration order.
    [[nodiscard]] std::vector<std::pair<std::string, ModulePtr>> leafModules() const;
    // Every parameter by dotted path, in declaration order.
    [[nodiscard]] std::vector<std::pair<std::string, Array>> parameters() const;
    [[nodiscard]] ModulePtr moduleAt(std::string_view path) const;
    // Puts `replacement` at `path` (a child or list element); fails when nothing is there.
    std::expected<void, TensorError> replaceModule(std::string_view path, ModulePtr replacement);
    // Sets parameters from the tree; refuses, changing nothing, any key that names no parameter or
    // module here. Shapes are not compared.
    std::expected<void, TensorError> update(const ParameterTree& tree);
    // Makes every parameter resident.
    void evalParameters() const;

private:
    using Slot = std::variant<ModulePtr, std::vector<ModulePtr>>;
    struct Child {
        std::string name;
        Slot slot;
    };

    [[noreturn]] static void missingChild(std::string_view name);
    Child* findChild(std::string_view name);
    [[nodiscard]] const Child* findChild(std::string_view name) const;
    void collectLeaves(const std::string& prefix, std::vector<std::pair<std::string, ModulePtr>>& out,
                       const ModulePtr& self) const;
    void collectParameters(const std::string& prefix, std::vector<std::pair<std::string, Array>>& out) const;
    [[nodiscard]] std::expected<void, TensorError> checkUpdate(const ParameterTree& tree,
                                                               const std::string& prefix) const;
    void applyUpdate(const ParameterTree& tree);

    std::vector<std::pair<std::string, Array>> m_parameters;
    std::vector<Child> m_children;
};

}  // namespace quillora::ml
