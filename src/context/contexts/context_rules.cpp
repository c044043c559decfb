#include "context/contexts/context_rules.h"

#include "kit/common/unicode_text.h"

#include <QDir>
#include <QFileInfo>

#include <unicode/uregex.h>

namespace quillora::ContextRules {

namespace {

bool hasNameRule(const Context& context) {
    return std::any_of(context.rules.begin(), context.rules.end(),
                       [](const Rule& rule) { return rule.kind == Rule::Kind::name; });
}

bool hostMatches(const QString& host, const QString& site) { return host == site || host.endsWith(u'.' + site); }

qsizetype characterCount(const QString& text) { return UnicodeText::graphemeBoundaries(text).size() - 1; }

// A folder rule's value as a standardised absolute path; none for an empty value, which would
// otherwise stand for the working folder and claim every document in it.
std::optional<QString> standardFolder(const QString& value) {
    if (value.isEmpty()) return std::nullopt;
    QString path = value;
    if (path == u'~' || path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool inFolder(const QString& target, const QString& folder) {
    return target == folder || target.startsWith(folder + u'/');
}

// The last component of a path as written: "~/code/quillora/" gives "quillora".
QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    if (path == u'/') return path;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

std::optional<Pick> uniquePick(const QList<const Context*>& matches, Evidence evidence) {
    if (matches.size() != 1) return std::nullopt;
    return Pick(matches.front()->id, Pick::Source::rule(std::move(evidence)));
}

std::optional<Pick> byFolder(const QString& target, const QList<const Context*>& candidates) {
    const Context* best = nullptr;
    QString bestFolder;
    qsizetype bestLength = -1;
    for (const Context* candidate : candidates) {
        for (const Rule& rule : candidate->rules) {
            if (rule.kind != Rule::Kind::folder) continue;
            const auto folder = standardFolder(rule.path());
            if (!folder || !inFolder(target, *folder)) continue;
            const qsizetype length = characterCount(*folder);
            // Strictly longer only: on a tie the earlier rule, then the earlier candidate, stays.
            if (length > bestLength) {
                best = candidate;
                bestFolder = *folder;
                bestLength = length;
            }
        }
    }
    if (!best) return std::nullopt;
    return Pick(best->id, Pick::Source::rule(Evidence::folder(bestFolder)));
}

std::optional<Pick> byShownName(const QString& shown, const QList<const Context*>& candidates) {
    if (shown.isEmpty()) return std::nullopt;
    QList<const Context*> matches;
    for (const Context* candidate : candidates) {
        QStringList names;
        if (hasNameRule(*candidate)) {
            names.append(candidate->name);
            for (const Rule& rule : candidate->rules) {
                if (rule.kind == Rule::Kind::folder) names.append(lastComponent(rule.path()));
            }
        }
        for (const Rule& rule : candidate->rules) {
            if (rule.kind == Rule::Kind::shownProject) names.append(rule.value);
        }
        const bool matched = std::any_of(names.begin(), names.end(), [&](const QString& name) {
            return !name.isEmpty() && name.compare(shown, Qt::CaseInsensitive) == 0;
        });
        if (matched) matches.append(candidate);
    }
    return uniquePick(matches, Evidence::shownByApp(shown));
}

std::optional<Pick> byRepository(const QUrl& address, const QList<const Context*>& candidates) {
    QList<const Context*> matches;
    QString path;
    for (const Context* candidate : candidates) {
        if (const auto found = repository(*candidate, address)) {
            if (matches.isEmpty()) path = *found;
            matches.append(candidate);
        }
    }
    return uniquePick(matches, Evidence::repository(path));
}

// The path components as the platform lists them: "/" and then every non-empty part.
QStringList pathComponents(const QUrl& address) {
    const QString path = address.path(QUrl::FullyDecoded);
    QStringList components;
    if (path.startsWith(u'/')) components.append(QStringLiteral("/"));
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) components.append(part);
    return components;
}

std::optional<Pick> byWebAddress(const QUrl& address, const QList<const Context*>& candidates) {
    QStringList components = pathComponents(address);
    for (QString& component : components) component = component.toLower();
    QList<const Context*> matches;
    for (const Context* candidate : candidates) {
        if (!hasNameRule(*candidate) || candidate->name.isEmpty()) continue;
        if (components.contains(candidate->name.toLower())) matches.append(candidate);
    }
    return uniquePick(matches, Evidence::webAddress());
}

std::optional<Pick> byTitle(const QString& title, const QList<const Context*>& candidates) {
    QList<const Context*> matches;
    for (const Context* candidate : candidates) {
        if (hasNameRule(*candidate) && contains(title, candidate->name)) matches.append(candidate);
    }
    return uniquePick(matches, Evidence::title());
}

QList<const Context*> ofGroup(const QList<Context>& contexts, Context::Group group) {
    QList<const Context*> found;
    for (const Context& context : contexts) {
        if (context.group == group) found.append(&context);
    }
    return found;
}

bool isSpaceNotLineBreak(char32_t c) { return UnicodeText::isWhiteSpace(c) && !UnicodeText::isLineBreak(c); }

QString trimmedOfSpaces(const QString& word) {
    const QList<char32_t> scalars = UnicodeText::scalars(word);
    qsizetype start = 0;
    qsizetype end = scalars.size();
    while (start < end && isSpaceNotLineBreak(scalars[start])) ++start;
    while (end > start && isSpaceNotLineBreak(scalars[end - 1])) --end;
    QString trimmed;
    for (qsizetype i = start; i < end; ++i) trimmed.append(QString::fromUcs4(&scalars[i], 1));
    return trimmed;
}

QString escaped(const QString& word) {
    static const QString meta = QStringLiteral("\\^$.|?*+()[]{}#-&~ ");
    QString pattern;
    for (const QChar c : word) {
        if (meta.contains(c)) pattern.append(u'\\');
        pattern.append(c);
    }
    return pattern;
}

}  // namespace

Pick writing(const std::optional<Situation>& situation, const QList<Context>& contexts, const Context& generic) {
    const Pick fallback(generic.id, Pick::Source::fallback());
    if (!situation) return fallback;
    const QList<const Context*> candidates = ofGroup(contexts, Context::Group::writing);

    if (const auto host = situation->host()) {
        QList<const Context*> matched;
        QString value;
        for (const Context* candidate : candidates) {
            for (const Rule& rule : candidate->rules) {
                if (rule.kind != Rule::Kind::website || !hostMatches(*host, rule.host())) continue;
                if (matched.isEmpty()) value = rule.host();
                matched.append(candidate);
                break;
            }
        }
        if (matched.size() == 1) return Pick(matched.front()->id, Pick::Source::rule(Evidence::website(value)));
        // Two sites claim the page: no app rule may overrule that.
        if (matched.size() > 1) return fallback;
    }

    QList<const Context*> deciding;
    QList<const Context*> suggesting;
    for (const Context* candidate : candidates) {
        for (const Rule& rule : candidate->rules) {
            if (rule.kind != Rule::Kind::app || rule.bundleID() != situation->bundleID) continue;
            (rule.decides ? deciding : suggesting).append(candidate);
            break;
        }
    }
    const Evidence app = Evidence::app(situation->bundleID);
    if (deciding.size() == 1) return Pick(deciding.front()->id, Pick::Source::rule(app));
    if (deciding.isEmpty() && suggesting.size() == 1) return Pick(suggesting.front()->id, Pick::Source::suggested(app));
    return fallback;
}

std::optional<Pick> project(const Situation& situation, const QList<Context>& contexts) {
    const QList<const Context*> candidates = ofGroup(contexts, Context::Group::project);
    const std::optional<QUrl>& address = situation.address;
    const bool isFile = address && address->isLocalFile();

    if (isFile) {
        const QString target = QDir::cleanPath(address->toLocalFile());
        if (auto pick = byFolder(target, candidates)) return pick;
    }
    if (situation.shownProject) {
        if (auto pick = byShownName(*situation.shownProject, candidates)) return pick;
    }
    if (address && !isFile) {
        if (auto pick = byRepository(*address, candidates)) return pick;
        if (auto pick = byWebAddress(*address, candidates)) return pick;
    }
    return byTitle(situation.title, candidates);
}

std::optional<Pick> chat(const Situation& situation, const QList<Context>& contexts) {
    for (const Context* candidate : ofGroup(contexts, Context::Group::chat)) {
        for (const Rule& rule : candidate->rules) {
            if (rule.kind == Rule::Kind::chat && rule.bundleID() == situation.bundleID &&
                rule.title() == situation.title) {
                return Pick(candidate->id, Pick::Source::rule(Evidence::chat()));
            }
        }
    }
    return std::nullopt;
}

bool contains(const QString& text, const QString& word) {
    const QString trimmed = trimmedOfSpaces(word);
    if (trimmed.isEmpty()) return false;
    const UnicodeText::Regex expression(
        QStringLiteral("(?<![\\p{L}\\p{N}])") + escaped(trimmed) + QStringLiteral("(?![\\p{L}\\p{N}])"),
        UREGEX_CASE_INSENSITIVE);
    return expression.matches(text);
}

QStringList folders(const Context& context) {
    QStringList values;
    for (const Rule& rule : context.rules) {
        if (rule.kind == Rule::Kind::folder) values.append(rule.path());
    }
    return values;
}

std::optional<QString> repository(const Context& context, const QUrl& address) {
    const auto host = webHost(address);
    if (!host) return std::nullopt;
    const QString path = address.path(QUrl::FullyDecoded).toLower();
    for (const Rule& rule : context.rules) {
        if (rule.kind != Rule::Kind::repository || rule.host().toLower() != *host) continue;
        const QString root = u'/' + rule.path().toLower();
        if (path == root || path.startsWith(root + u'/')) return rule.path();
    }
    return std::nullopt;
}

}  // namespace quillora::ContextRules
