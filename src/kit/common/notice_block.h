#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace quillora {

// One block of the third-party notices document.
struct NoticeBlock {
    enum class Kind { heading, subheading, paragraph, package, text };

    Kind kind = Kind::paragraph;
    // heading, subheading, paragraph and text: the text; package: the name.
    QString text;
    QString version;
    QString license;
    QString source;

    [[nodiscard]] static NoticeBlock heading(QString text) { return {Kind::heading, std::move(text), {}, {}, {}}; }
    [[nodiscard]] static NoticeBlock subheading(QString text) {
        return {Kind::subheading, std::move(text), {}, {}, {}};
    }
    [[nodiscard]] static NoticeBlock paragraph(QString text) { return {Kind::paragraph, std::move(text), {}, {}, {}}; }
    [[nodiscard]] static NoticeBlock block(QString text) { return {Kind::text, std::move(text), {}, {}, {}}; }
    [[nodiscard]] static NoticeBlock package(QString name, QString version, QString license, QString source) {
        return {Kind::package, std::move(name), std::move(version), std::move(license), std::move(source)};
    }

    // The document's blocks in order; lines that fit no rule are dropped. Never fails.
    [[nodiscard]] static QList<NoticeBlock> parse(const QString& document);
    // The address a package's name links to: the first word of its source, when that is an
    // absolute http or https address with a host.
    [[nodiscard]] std::optional<QUrl> link() const;

    friend bool operator==(const NoticeBlock&, const NoticeBlock&) = default;
};

}  // namespace quillora
