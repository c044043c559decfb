#pragma once

#include "foundation/settings_catalogue.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillora {

// A project as kept before projects became contexts; read only to migrate it.
struct Project {
    QUuid id;
    QString name;
    QStringList folders;
    // Terms separated by line breaks or commas, as typed.
    QString terms;
    // The fixed speech language as stored text.
    std::optional<QString> language;

    friend bool operator==(const Project&, const Project&) = default;
};

size_t qHash(const Project& project, size_t seed = 0);

// That a project context was detected for a dictation: when, and in which app.
struct ProjectDetection {
    QDateTime at;
    // The app's display name.
    QString app;

    // Younger than `within` seconds; a date in the future counts as recent.
    [[nodiscard]] bool isRecent(const QDateTime& now, double within) const;

    friend bool operator==(const ProjectDetection&, const ProjectDetection&) = default;
};

namespace ContextSettings {

inline const QString& projectsKey = Settings::Contexts::legacyProjects.key;
inline const QString& detectionsKey = Settings::Contexts::projectDetections.key;

// The stored projects in order; none, logged, when any element is unreadable.
[[nodiscard]] QList<Project> projects(const std::optional<QByteArray>& data);
// A key that is no UUID loses only its entry; an unreadable map is logged and empty.
[[nodiscard]] QHash<QUuid, ProjectDetection> detections(const std::optional<QByteArray>& data);
[[nodiscard]] QByteArray data(const QHash<QUuid, ProjectDetection>& detections);

}  // namespace ContextSettings

}  // namespace quillora
