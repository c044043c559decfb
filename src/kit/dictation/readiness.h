#pragma once

#include "kit/dictation/capabilities.h"

#include <optional>

namespace quillora {

// Whether the user can dictate now, and if not, the first thing that blocks it.
struct Readiness {
    // The state of the speech model.
    class Model {
    public:
        enum class Kind { preparing, needsSetup, ready };

        [[nodiscard]] static Model preparing(double progress) { return Model(Kind::preparing, progress); }
        [[nodiscard]] static Model needsSetup() { return Model(Kind::needsSetup); }
        [[nodiscard]] static Model ready() { return Model(Kind::ready); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The preparation progress; 0 for the other cases.
        [[nodiscard]] double progress() const { return m_progress; }

        friend bool operator==(const Model&, const Model&) = default;

    private:
        explicit Model(Kind kind, double progress = 0) : m_kind(kind), m_progress(progress) {}
        Kind m_kind;
        double m_progress;
    };

    class Blocker {
    public:
        enum class Kind { microphone, model, accessibility, shortcut };

        [[nodiscard]] static Blocker microphone() { return Blocker(Kind::microphone); }
        [[nodiscard]] static Blocker model(Model model) { return Blocker(Kind::model, model); }
        [[nodiscard]] static Blocker accessibility() { return Blocker(Kind::accessibility); }
        [[nodiscard]] static Blocker shortcut() { return Blocker(Kind::shortcut); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The model state that blocks, for `model`.
        [[nodiscard]] const std::optional<Model>& model() const { return m_model; }

        friend bool operator==(const Blocker&, const Blocker&) = default;

    private:
        explicit Blocker(Kind kind, std::optional<Model> model = std::nullopt) : m_kind(kind), m_model(model) {}
        Kind m_kind;
        std::optional<Model> m_model;
    };

    Capabilities capabilities;
    Model model = Model::needsSetup();

    // Accessibility blocks only through a shortcut that needs it.
    [[nodiscard]] std::optional<Blocker> blocker() const;
    [[nodiscard]] bool isReady() const { return !blocker(); }

    friend bool operator==(const Readiness&, const Readiness&) = default;
};

}  // namespace quillora
