#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <optional>

namespace quillora {

// The main window's six sections, in the order the sidebar and its type-to-select offer them.
enum class MainSection { dictations, recordings, contexts, learning, setup, settings };

namespace MainSections {

inline constexpr std::array all{MainSection::dictations, MainSection::recordings, MainSection::contexts,
                                MainSection::learning,   MainSection::setup,      MainSection::settings};
// The sidebar's title of a section, localized.
[[nodiscard]] QString title(MainSection section);
// The symbol the sidebar shows; empty for setup, which the readiness row stands for.
[[nodiscard]] QString symbol(MainSection section);
// The section's case name ("dictations" …), which views pass back.
[[nodiscard]] QString name(MainSection section);
[[nodiscard]] std::optional<MainSection> named(const QString& name);

}  // namespace MainSections

// Where to open the main window: a section, and for the two history pages optionally one entry.
class Destination {
public:
    [[nodiscard]] static Destination dictations(std::optional<QUuid> entry = std::nullopt) {
        return Destination(MainSection::dictations, entry);
    }
    [[nodiscard]] static Destination recordings(std::optional<QUuid> entry = std::nullopt) {
        return Destination(MainSection::recordings, entry);
    }
    [[nodiscard]] static Destination contexts() { return Destination(MainSection::contexts); }
    [[nodiscard]] static Destination learning() { return Destination(MainSection::learning); }
    [[nodiscard]] static Destination setup() { return Destination(MainSection::setup); }
    [[nodiscard]] static Destination settings() { return Destination(MainSection::settings); }

    [[nodiscard]] MainSection section() const { return m_section; }
    // Only the history pages carry one.
    [[nodiscard]] const std::optional<QUuid>& entry() const { return m_entry; }

    friend bool operator==(const Destination&, const Destination&) = default;

private:
    explicit Destination(MainSection section, std::optional<QUuid> entry = std::nullopt)
        : m_section(section), m_entry(entry) {}
    MainSection m_section;
    std::optional<QUuid> m_entry;
};

// The main window's navigation: its section, whether it is on screen, the Contexts page's
// selection and the detail stacks of the two history pages. Nothing of it outlives the process.
// Setup counts as visible while the window is open on Setup; every change that can flip that is
// reported through `setupVisibilityChanged`. Equal assignments change and report nothing. Main thread.
class MainNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the controller")
    Q_PROPERTY(QString section READ sectionName NOTIFY sectionChanged)
    Q_PROPERTY(bool windowOpen READ windowOpen NOTIFY windowOpenChanged)

public:
    using VisibilityChanged = std::function<void(bool)>;

    explicit MainNavigation(QObject* parent = nullptr);

    [[nodiscard]] MainSection section() const { return m_section; }
    void setSection(MainSection section);
    [[nodiscard]] QString sectionName() const { return MainSections::name(m_section); }
    [[nodiscard]] bool windowOpen() const { return m_windowOpen; }
    void setWindowOpen(bool open);
    [[nodiscard]] const std::optional<QUuid>& context() const { return m_context; }
    void setContext(const std::optional<QUuid>& context);
    // Bottom of the stack first.
    [[nodiscard]] const QList<QUuid>& dictationPath() const { return m_dictationPath; }
    void setDictationPath(const QList<QUuid>& path);
    [[nodiscard]] const QList<QUuid>& recordingPath() const { return m_recordingPath; }
    void setRecordingPath(const QList<QUuid>& path);

    // Called inside the assignment, with whether Setup is now visible; does nothing until replaced.
    VisibilityChanged setupVisibilityChanged = [](bool) {};

Q_SIGNALS:
    void sectionChanged();
    void windowOpenChanged();
    void contextChanged();
    void dictationPathChanged();
    void recordingPathChanged();

private:
    void setupChanged();

    MainSection m_section = MainSection::dictations;
    bool m_windowOpen = false;
    std::optional<QUuid> m_context;
    QList<QUuid> m_dictationPath;
    QList<QUuid> m_recordingPath;
};

}  // namespace quillora
