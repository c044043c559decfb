/*
 * Keeps a model as a tree of modules and translates between that tree and dotted paths. The
 * collecting walks go down depth first and build each path with joined; moduleAt and replaceModule
 * go the other way, splitting a path and following its parts. In a path a list child takes two
 * parts, its name and a decimal index. An update first compares the whole ParameterTree with the
 * modules and only then writes, so the applying step relies on what the check has proved.
 */
#include "ml/nn/module.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace quillora::ml {
namespace {

// The parts are views into `path`, whose characters must outlive them. There is at least one part:
// "a.b" gives "a" and "b", "a..b" has an empty part in the middle, and an empty path gives one
// empty part.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A list index: decimal digits only, no sign, no leading zeros.
std::optional<std::size_t> parseIndex(std::string_view text) {
    // Refusing "01" leaves each index a single spelling, the one std::to_string writes when paths
    // are built.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "3x" parses as 3 and only the
    // end check refuses it. A number too large for size_t sets the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Without the empty case, paths at the root would begin with a dot.
std::string joined(const std::string& prefix, std::string_view name) {
    return prefix.empty() ? std::string(name) : prefix + "." + std::string(name);
}

TensorError unknownKey(const std::string& path) { return {TensorError::Code::unknownParameter, path}; }

}  // namespace

// Keys with a common start share nodes, because children[] creates a node only when it is missing.
// If both "a" and "a.b" are keys, node "a" holds a value and children, which checkUpdate refuses.
// The root itself gets no value, as each key has at least one part.
ParameterTree ParameterTree::fromFlat(const std::map<std::string, Array>& tensors) {
    ParameterTree root;
    for (const auto& [key, array] : tensors) {
        ParameterTree* node = &root;
        for (auto part : splitPath(key)) node = &node->children[std::string(part)];
        node->value = array;
    }
    return root;
}

Module::~Module() = default;

void Module::missingChild(std::string_view name) {
    // The name is printed with an explicit length, since a string_view need not end in a null
    // character.
    std::fprintf(stderr, "quillora: module has no child %.*s of the expected kind\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
}

// An existing name is overwritten in place, so it keeps its position in the declaration order. A
// new name is appended, which can move the entries and invalidate pointers that parameter()
// returned.
void Module::setParameter(const std::string& name, Array value) {
    for (auto& [key, array] : m_parameters) {
        if (key == name) {
            array = std::move(value);
            return;
        }
    }
    m_parameters.emplace_back(name, std::move(value));
}

// Replacing a child keeps its position too, and may turn a list into a single module. A null
// module is accepted; the collecting walks pass over it.
void Module::setModule(const std::string& name, ModulePtr module) {
    if (auto* existing = findChild(name)) {
        existing->slot = std::move(module);
        return;
    }
    m_children.push_back({name, std::move(module)});
}

void Module::setModules(const std::string& name, std::vector<ModulePtr> modules) {
    if (auto* existing = findChild(name)) {
        existing->slot = std::move(modules);
        return;
    }
    m_children.push_back({name, std::move(modules)});
}

// Null when the name is unknown; otherwise a pointer to the stored entry, which the module still
// owns.
const Array* Module::parameter(std::string_view name) const {
    for (const auto& [key, array] : m_parameters)
        if (key == name) return &array;
    return nullptr;
}

// Null has three causes: no such child, a list under that name, or an empty slot.
ModulePtr Module::child(std::string_view name) const {
    const Child* found = findChild(name);
    if (found == nullptr) return nullptr;
    if (const auto* single = std::get_if<ModulePtr>(&found->slot)) return *single;
    return nullptr;
}

const std::vector<ModulePtr>* Module::childList(std::string_view name) const {
    const Child* found = findChild(name);
    // get_if gives null when the child is a single module.
    return found == nullptr ? nullptr : std::get_if<std::vector<ModulePtr>>(&found->slot);
}

Module::Child* Module::findChild(std::string_view name) {
    for (auto& entry : m_children)
        if (entry.name == name) return &entry;
    return nullptr;
}

const Module::Child* Module::findChild(std::string_view name) const {
    // Casting const away lets both overloads share one search; that search changes nothing, and
    // the result is const again.
    return const_cast<Module*>(this)->findChild(name);
}

std::vector<std::pair<std::string, ModulePtr>> Module::leafModules() const {
    std::vector<std::pair<std::string, ModulePtr>> leaves;
    // The root has no shared pointer to itself to pass, so a root without children gives an empty
    // list.
    collectLeaves("", leaves, nullptr);
    return leaves;
}

// `self` is the pointer through which the parent holds this module; a leaf needs it to hand out
// shared ownership of itself.
void Module::collectLeaves(const std::string& prefix, std::vector<std::pair<std::string, ModulePtr>>& out,
                           const ModulePtr& self) const {
    if (m_children.empty()) {
        if (self) out.emplace_back(prefix, self);
        return;
    }
    // A module with child entries is not listed, even if it has parameters of its own or all its
    // slots are empty.
    for (const auto& entry : m_children) {
        const std::string path = joined(prefix, entry.name);
        if (const auto* single = std::get_if<ModulePtr>(&entry.slot)) {
            if (*single) (*single)->collectLeaves(path, out, *single);
        } else {
            const auto& list = std::get<std::vector<ModulePtr>>(entry.slot);
            // A null element is skipped but still counts, so with element 1 empty the next path
            // ends in ".2".
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i]) list[i]->collectLeaves(joined(path, std::to_string(i)), out, list[i]);
        }
    }
}

std::vector<std::pair<std::string, Array>> Module::parameters() const {
    std::vector<std::pair<std::string, Array>> all;
    collectParameters("", all);
    return all;
}

// Unlike collectLeaves this also reports modules that have children: their own parameters come
// first, then those of each child.
void Module::collectParameters(const std::string& prefix, std::vector<std::pair<std::string, Array>>& out) const {
    for (const auto& [name, array] : m_parameters) out.emplace_back(joined(prefix, name), array);
    for (const auto& entry : m_children) {
        const std::string path = joined(prefix, entry.name);
        if (const auto* single = std::get_if<ModulePtr>(&entry.slot)) {
            if (*single) (*single)->collectParameters(path, out);
        } else {
            const auto& list = std::get<std::vector<ModulePtr>>(entry.slot);
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i]) list[i]->collectParameters(joined(path, std::to_string(i)), out);
        }
    }
}

// For "layers.0.q_proj", "layers" finds a list, "0" is used up as its index, and the loop goes on
// with "q_proj" inside that element. A path that ends at the list's name gives null, because a
// list is not a module.
ModulePtr Module::moduleAt(std::string_view path) const {
    const auto parts = splitPath(path);
    const Module* node = this;
    ModulePtr current;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Child* entry = node->findChild(parts[i]);
        if (entry == nullptr) return nullptr;
        if (const auto* single = std::get_if<ModulePtr>(&entry->slot)) {
            current = *single;
        } else {
            const auto& list = std::get<std::vector<ModulePtr>>(entry->slot);
            const auto index = i + 1 < parts.size() ? parseIndex(parts[i + 1]) : std::nullopt;
            if (!index || *index >= list.size()) return nullptr;
            current = list[*index];
            // Skips the index part, which was read together with the list's name.
            ++i;
        }
        if (!current) return nullptr;
        node = current.get();
    }
    return current;
}

// Follows the path like moduleAt but keeps a pointer to the slot, since the replacement must go
// into the parent's own entry.
std::expected<void, TensorError> Module::replaceModule(std::string_view path, ModulePtr replacement) {
    const auto parts = splitPath(path);
    Module* node = this;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Child* entry = node->findChild(parts[i]);
        if (entry == nullptr) return std::unexpected(TensorError{TensorError::Code::noModule, std::string(path)});
        ModulePtr* slot = std::get_if<ModulePtr>(&entry->slot);
        if (slot == nullptr) {
            auto& list = std::get<std::vector<ModulePtr>>(entry->slot);
            const auto index = i + 1 < parts.size() ? parseIndex(parts[i + 1]) : std::nullopt;
            if (!index || *index >= list.size())
                return std::unexpected(TensorError{TensorError::Code::noModule, std::string(path)});
            slot = &list[*index];
            ++i;
        }
        // Tested before the null check, so an empty slot at the end of the path can be filled; an
        // empty slot on the way there is an error.
        if (i + 1 == parts.size()) {
            *slot = std::move(replacement);
            return {};
        }
        if (!*slot) return std::unexpected(TensorError{TensorError::Code::noModule, std::string(path)});
        node = slot->get();
    }
    return std::unexpected(TensorError{TensorError::Code::noModule, std::string(path)});
}

// The check covers the whole tree before the first write, so a bad key deep down leaves every
// parameter as it was. An empty tree succeeds and changes nothing.
std::expected<void, TensorError> Module::update(const ParameterTree& tree) {
    if (tree.value) return std::unexpected(unknownKey(""));
    if (auto checked = checkUpdate(tree, ""); !checked) return checked;
    applyUpdate(tree);
    return {};
}

// Children are looked up before parameters, and applyUpdate must keep the same order: a name used
// for both means the module in each pass.
std::expected<void, TensorError> Module::checkUpdate(const ParameterTree& tree, const std::string& prefix) const {
    for (const auto& [key, subtree] : tree.children) {
        const std::string path = joined(prefix, key);
        if (const Child* entry = findChild(key)) {
            if (subtree.value) return std::unexpected(unknownKey(path));  // an array where a module is
            if (const auto* single = std::get_if<ModulePtr>(&entry->slot)) {
                if (!*single) return std::unexpected(unknownKey(path));
                if (auto checked = (*single)->checkUpdate(subtree, path); !checked) return checked;
                continue;
            }
            const auto& list = std::get<std::vector<ModulePtr>>(entry->slot);
            for (const auto& [indexKey, element] : subtree.children) {
                const auto index = parseIndex(indexKey);
                const std::string elementPath = joined(path, indexKey);
                // The order matters: the index must be parsed and in range before the list is
                // read. An array directly at an element is refused, as an element is a module.
                if (!index || *index >= list.size() || !list[*index] || element.value)
                    return std::unexpected(unknownKey(elementPath));
                if (auto checked = list[*index]->checkUpdate(element, elementPath); !checked) return checked;
            }
            continue;
        }
        // The parameter must already exist, so an update cannot add one, and its node must hold an
        // array with nothing nested below.
        if (parameter(key) != nullptr && subtree.value && subtree.children.empty()) continue;
        return std::unexpected(unknownKey(path));
    }
    return {};
}

// Dereferences slots, indices and values unchecked, so it may run only on a tree that checkUpdate
// has accepted for this same module.
void Module::applyUpdate(const ParameterTree& tree) {
    for (const auto& [key, subtree] : tree.children) {
        if (Child* entry = findChild(key)) {
            if (auto* single = std::get_if<ModulePtr>(&entry->slot)) {
                (*single)->applyUpdate(subtree);
            } else {
                auto& list = std::get<std::vector<ModulePtr>>(entry->slot);
                for (const auto& [indexKey, element] : subtree.children)
                    list[*parseIndex(indexKey)]->applyUpdate(element);
            }
            continue;
        }
        // The name is known to exist, so this overwrites an entry and the list does not grow.
        setParameter(key, *subtree.value);
    }
}

// A module placed at several paths has its parameters visited once for each path.
void Module::evalParameters() const {
    for (const auto& [path, array] : parameters()) array.eval();
}

}  // namespace quillora::ml
