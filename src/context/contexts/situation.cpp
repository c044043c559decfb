/*
 * Describes what a dictation aims at and moves that description to and from JSON. The constructors
 * that take values send the address through stripped(), while fromJSON() fills a default object
 * field by field and so bypasses it. Absent optional fields are left out by toJSON() and read back
 * as none, which keeps them distinct from empty texts.
 */
#include "context/contexts/situation.h"

#include "foundation/json_writer.h"
#include "kit/common/unicode_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <unicode/uchar.h>

namespace quillora {

namespace {

// An absent or null key reads as none; a present value must be a string.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

// Wider than the digits 0 to 9: any character with a Unicode numeric type counts, such as a
// fraction or a Roman numeral sign.
bool isNumeric(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

// A path part that looks like a document, session or user identifier.
bool cutsPath(const QString& part) {
    // Lengths are counted in graphemes, so an accented letter made of two code points is one
    // character.
    const QStringList characters = UnicodeText::graphemes(part);
    if (characters.size() >= 40) return true;
    if (characters.size() < 16) return false;
    int numeric = 0;
    for (const QString& character : characters) {
        if (isNumeric(UnicodeText::firstScalar(character))) ++numeric;
    }
    // "quarterly-report-2024" has 21 characters and four digits, so it cuts the path;
    // "quarterly-report-24" has only two digits and stays.
    return numeric > 3;
}

}  // namespace

Situation::Situation(QString bundleID, QString title, std::optional<QUrl> address, std::optional<QString> shownProject)
    : bundleID(std::move(bundleID)), title(std::move(title)), shownProject(std::move(shownProject)) {
    // The parameter hides the member of the same name, hence the explicit this.
    if (address) this->address = stripped(*address);
}

Situation::Situation(const FocusedWindow& window)
    : Situation(window.bundleID, window.title, window.document, window.appProject) {}

QUrl Situation::stripped(const QUrl& address) {
    if (address.isLocalFile() || !address.isValid()) return address;
    QUrl url = address;
    // Null texts remove the parts rather than leaving them empty.
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());

    // Splitting the decoded path lets an escape such as %20 count as one character rather than
    // three.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(u'/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!cutsPath(parts[i])) continue;
        // An absolute path starts with an empty part, so "/d/<identifier>/edit" has the identifier
        // at index 2 and becomes "/d". An identifier directly below the root leaves an empty path.
        // Decoded mode matches the decoded parts, so a percent sign in them is taken literally.
        url.setPath(parts.mid(0, i).join(u'/'), QUrl::DecodedMode);
        break;
    }
    return url.isValid() ? url : address;
}

std::optional<QString> webHost(const QUrl& address) {
    if (address.isLocalFile()) return std::nullopt;
    // The encoded form gives an international host name in its ASCII spelling.
    const QString host = address.host(QUrl::FullyEncoded);
    if (host.isEmpty()) return std::nullopt;
    return host.toLower();
}

std::optional<QString> Situation::host() const {
    if (!address) return std::nullopt;
    return webHost(*address);
}

size_t qHash(const Situation& situation, size_t seed) {
    // Presence is hashed beside the text because equality tells an absent project from an empty
    // one, though both supply an empty string here.
    return qHashMulti(seed, situation.bundleID, situation.title,
                      situation.address ? situation.address->toString(QUrl::FullyEncoded) : QString(),
                      situation.address.has_value(), situation.shownProject.value_or(QString()),
                      situation.shownProject.has_value());
}

QByteArray Situation::toJSON() const {
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("bundleID"), bundleID);
    object.insert(QStringLiteral("title"), title);
    // The encoded form writes a space as %20, which the strict parsing in fromJSON() accepts.
    if (address) object.insert(QStringLiteral("address"), address->toString(QUrl::FullyEncoded));
    if (shownProject) object.insert(QStringLiteral("shownProject"), *shownProject);
    return writeJson(object);
}

std::optional<Situation> Situation::fromJSON(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue bundleID = object.value(QStringLiteral("bundleID"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    if (!bundleID.isString() || !title.isString()) return std::nullopt;

    // Default construction followed by plain assignment keeps the address as stored; the
    // constructor with arguments would strip it.
    Situation situation;
    situation.bundleID = bundleID.toString();
    situation.title = title.toString();

    std::optional<QString> address;
    if (!optionalString(object, QStringLiteral("address"), address)) return std::nullopt;
    if (address) {
        // Strict parsing, so a text with spaces or stray characters is no address at all.
        const QUrl url(*address, QUrl::StrictMode);
        if (address->isEmpty() || !url.isValid()) return std::nullopt;
        situation.address = url;
    }
    if (!optionalString(object, QStringLiteral("shownProject"), situation.shownProject)) return std::nullopt;
    return situation;
}

}  // namespace quillora
