#include "context/contexts/context_settings.h"

#include "foundation/diagnostics.h"
#include "foundation/json_writer.h"
#include "foundation/uuid_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

std::optional<QJsonValue> parsed(const QByteArray& data, QString& error) {
    QJsonParseError parseError;
    // Wrapped so that any JSON value, not only a container, parses.
    const auto document = QJsonDocument::fromJson("[" + data + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || document.array().size() != 1) {
        error = QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
        return std::nullopt;
    }
    return document.array().first();
}

std::optional<Project> projectFrom(const QJsonValue& json, QString& error) {
    const auto missing = [&](const char* key) {
        error = QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key));
        return std::nullopt;
    };
    const auto mistyped = [&](const char* key) {
        error = QStringLiteral("The value for key \"%1\" is not of the expected type.").arg(QLatin1String(key));
        return std::nullopt;
    };
    if (!json.isObject()) {
        error = QStringLiteral("Expected to decode a dictionary but found something else.");
        return std::nullopt;
    }
    const auto object = json.toObject();
    Project project;
    for (const char* key : {"id", "name", "folders", "terms"})
        if (!object.contains(QLatin1String(key))) return missing(key);
    const auto id = object.value(u"id");
    if (!id.isString()) return mistyped("id");
    project.id = QUuid::fromString(id.toString());
    if (project.id.isNull() || id.toString().size() != 36) {
        error = QStringLiteral("Attempted to decode UUID from invalid UUID string.");
        return std::nullopt;
    }
    if (!object.value(u"name").isString()) return mistyped("name");
    project.name = object.value(u"name").toString();
    if (!object.value(u"folders").isArray()) return mistyped("folders");
    for (const auto& folder : object.value(u"folders").toArray()) {
        if (!folder.isString()) return mistyped("folders");
        project.folders.append(folder.toString());
    }
    if (!object.value(u"terms").isString()) return mistyped("terms");
    project.terms = object.value(u"terms").toString();
    const auto language = object.value(u"language");
    if (!language.isUndefined() && !language.isNull()) {
        if (!language.isString()) return mistyped("language");
        project.language = language.toString();
    }
    return project;
}

}  // namespace

size_t qHash(const Project& project, size_t seed) {
    return qHashMulti(seed, project.id, project.name, project.folders, project.terms,
                      project.language.value_or(QString()), project.language.has_value());
}

bool ProjectDetection::isRecent(const QDateTime& now, double within) const {
    return double(at.msecsTo(now)) / 1000.0 < within;
}

namespace ContextSettings {

QList<Project> projects(const std::optional<QByteArray>& data) {
    if (!data) return {};
    QString error;
    QList<Project> projects;
    const auto json = parsed(*data, error);
    if (json && !json->isArray()) error = QStringLiteral("Expected to decode an array but found something else.");
    if (json && json->isArray()) {
        for (const auto& element : json->toArray()) {
            auto project = projectFrom(element, error);
            if (!project) break;
            projects.append(std::move(*project));
        }
    }
    if (!error.isEmpty()) {
        qCCritical(Diagnostics::contexts()).noquote()
            << QStringLiteral("Projects from before contexts couldn’t be read: %1").arg(error);
        return {};
    }
    return projects;
}

QHash<QUuid, ProjectDetection> detections(const std::optional<QByteArray>& data) {
    if (!data) return {};
    QString error;
    QHash<QUuid, ProjectDetection> detections;
    const auto json = parsed(*data, error);
    if (json && !json->isObject()) error = QStringLiteral("Expected to decode a dictionary but found something else.");
    if (json && json->isObject()) {
        const auto object = json->toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const auto value = it.value().toObject();
            const auto at = value.value(u"at");
            const auto app = value.value(u"app");
            if (!it.value().isObject() || !at.isDouble() || !std::isfinite(at.toDouble()) || !app.isString()) {
                error = QStringLiteral("The value for key \"%1\" is not a detection.").arg(it.key());
                break;
            }
            const auto id = QUuid::fromString(it.key());
            if (id.isNull() || it.key().size() != 36) continue;
            detections.insert(
                id, ProjectDetection{referenceDate().addMSecs(std::llround(at.toDouble() * 1000.0)), app.toString()});
        }
    }
    if (!error.isEmpty()) {
        qCCritical(Diagnostics::contexts()).noquote()
            << QStringLiteral("Project detections couldn’t be read: %1").arg(error);
        return {};
    }
    return detections;
}

QByteArray data(const QHash<QUuid, ProjectDetection>& detections) {
    // Sorted by id so equal maps give equal bytes, which the contexts model compares.
    auto ids = detections.keys();
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return uuidText(a) < uuidText(b); });
    auto object = JsonValue::object();
    for (const auto& id : ids) {
        const auto& detection = detections[id];
        auto value = JsonValue::object();
        value.insert(QStringLiteral("at"), double(referenceDate().msecsTo(detection.at)) / 1000.0);
        value.insert(QStringLiteral("app"), detection.app);
        object.insert(uuidText(id), std::move(value));
    }
    return writeJson(object);
}

}  // namespace ContextSettings

}  // namespace quillora
