#include "kit/cleanup/language_rules.h"

#include <QHash>

#include <cstdlib>
#include <memory>

namespace quillora {

namespace {

struct Data {
    QString fillers;
    QSet<QString> commonWords;
    QSet<QString> sentenceEnds;
};

QSet<QString> words(const char* list) {
    QSet<QString> result;
    for (const QString& word : QString::fromUtf8(list).split(u' ', Qt::SkipEmptyParts)) result.insert(word);
    return result;
}

const QHash<QString, Data>& data() {
    static const QHash<QString, Data> table{
        {QStringLiteral("en"),
         {QStringLiteral("[Uu]m+|[Uu]h+|[Ee]rm|[Hh]m+"),
          words("a an the and but or so then because if when while also just it it's this that these those there "
                "here we you they he she is are was were be have has do does can will would should could maybe "
                "please not no yes which what who how why where all some for to in on at with from of by about as "
                "my our your their"),
          {}}},
        {QStringLiteral("de"),
         {QStringLiteral("[Ää]h+m*|[Öö]h+m+|[Hh]m+"),
          words("der die das den dem des ein eine einen und aber oder denn weil wenn dass also dann auch nur es ich "
                "wir du er ist sind war hat haben kann wird nicht kein keine ja nein bitte mit für von zu im in auf "
                "an bei nach was wer wie warum wo"),
          {}}},
        {QStringLiteral("fr"),
         {QStringLiteral("[Ee]uh+|[Hh]eu+|[Hh]um+|[Hh]m+"),
          words("le la les un une des et mais ou donc alors parce si quand aussi juste il elle ils elles on je nous "
                "vous tu c'est j'ai ce cette ces est sont a ont pas non oui pour dans sur avec de du en au aux qui "
                "que quoi comment pourquoi où"),
          {}}},
        {QStringLiteral("es"),
         {QStringLiteral("[Ee]hm+|[Mm]m+|[Hh]m+"),
          words("el la los las un una y pero o porque si cuando también solo entonces esto eso este esta es son "
                "está fue hay no sí para por en con de del al que qué quién cómo dónde yo nosotros tú él ella "
                "ellos"),
          {}}},
        {QStringLiteral("it"),
         {QStringLiteral("[Ee]hm+|[Uu]hm+|[Mm]m+|[Hh]m+"),
          words("il lo la i gli le un una e ma o perché se quando anche solo allora questo quello è sono era ha "
                "hanno non no sì per in con di da su che chi come dove io noi tu lui"),
          {}}},
        {QStringLiteral("pt"),
         {QStringLiteral("[Hh]ã+|[Hh]um+|[Aa]hn+|[Hh]m+"),
          words("o a os as um uma e mas ou porque se quando também só então isso isto este esta é são está foi tem "
                "não sim para por em no na com de do da que quem como onde eu nós você ele ela"),
          {}}},
        {QStringLiteral("ru"),
         {QStringLiteral("[Ээ]э+м*|[Ээ]м+|[Мм]м+|[Хх]м+"),
          words("и а но или потому если когда тоже также только так это этот эта то там тут мы ты он она они я "
                "есть был была было не нет да пожалуйста для в на с из по о к у что кто как почему где"),
          {}}},
        {QStringLiteral("hy"), {QString(), {}, {QStringLiteral("\u0589")}}},
        {QStringLiteral("ja"), {QStringLiteral("えー+と?|ええと|えっと|あのー+|うーん"), {}, {}}},
        {QStringLiteral("zh"), {QStringLiteral("呃+"), {}, {}}},
    };
    return table;
}

const QSet<QString>& commonSentenceEnds() {
    static const QSet<QString> ends{QStringLiteral("."),      QStringLiteral("?"),      QStringLiteral("!"),
                                    QStringLiteral("\u2026"), QStringLiteral("\u3002"), QStringLiteral("\uFF1F"),
                                    QStringLiteral("\uFF01")};
    return ends;
}

// Compiled once for the process; the expressions are shared read-only by every thread.
const QHash<QString, std::shared_ptr<const UnicodeText::Regex>>& fillerExpressions() {
    static const QHash<QString, std::shared_ptr<const UnicodeText::Regex>> expressions = [] {
        QHash<QString, std::shared_ptr<const UnicodeText::Regex>> compiled;
        for (auto it = data().cbegin(); it != data().cend(); ++it) {
            if (it->fillers.isEmpty()) continue;
            auto expression = std::make_shared<const UnicodeText::Regex>(LanguageRules::fillerPattern(it.key()));
            // The patterns are constants: one that fails to compile is a programming error.
            if (!expression->isValid()) std::abort();
            compiled.insert(it.key(), std::move(expression));
        }
        return compiled;
    }();
    return expressions;
}

}  // namespace

QString LanguageRules::fillerPattern(const QString& code) {
    const auto entry = data().constFind(code);
    if (entry == data().cend() || entry->fillers.isEmpty()) return {};
    return QStringLiteral("(?<![\\p{L}\\p{N}'\u2019-])(?:") + entry->fillers +
           QStringLiteral(")(?![\\p{L}\\p{N}'\u2019-])(?:[ \\t]*(?:,|\u3001|\uFF0C|\u2026|\\.\\.\\.))?");
}

const QSet<QString>& LanguageRules::pauses() {
    static const QSet<QString> marks{QStringLiteral(","),      QStringLiteral(";"),      QStringLiteral(":"),
                                     QStringLiteral("\u3001"), QStringLiteral("\uFF0C"), QStringLiteral("\uFF1B"),
                                     QStringLiteral("\uFF1A")};
    return marks;
}

LanguageRules::LanguageRules(const Language& language)
    : m_locale(language.isSupported() ? language.code : QStringLiteral("en")), m_sentenceEnds(commonSentenceEnds()) {
    const auto entry = data().constFind(language.code);
    if (entry != data().cend()) {
        m_commonWords = entry->commonWords;
        m_sentenceEnds.unite(entry->sentenceEnds);
    }
    const auto expression = fillerExpressions().constFind(language.code);
    if (expression != fillerExpressions().cend()) m_fillers = expression->get();
}

}  // namespace quillora
