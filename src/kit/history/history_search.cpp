#include "kit/history/history_search.h"

#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QSqlDriver>
#include <QVariant>
#include <algorithm>
#include <string>
#include <string_view>

namespace quillora::HistorySearch {

namespace {

icu::UnicodeString foldedUnicode(const char16_t* data, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString source(false, data, length);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) nfd->normalize(source, decomposed, status);
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase();
    return stripped;
}

struct Folded {
    icu::UnicodeString text;
};

void containsFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_int(context, 0);
        return;
    }
    // The search is the same for every row of a statement: fold it once.
    auto* needle = static_cast<Folded*>(sqlite3_get_auxdata(context, 1));
    if (!needle) {
        const auto* data = static_cast<const char16_t*>(sqlite3_value_text16(arguments[1]));
        const int bytes = sqlite3_value_bytes16(arguments[1]);
        needle = new Folded{foldedUnicode(data, bytes / 2)};
        sqlite3_set_auxdata(context, 1, needle, [](void* p) { delete static_cast<Folded*>(p); });
        needle = static_cast<Folded*>(sqlite3_get_auxdata(context, 1));
        if (!needle) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const auto* data = static_cast<const char16_t*>(sqlite3_value_text16(arguments[0]));
    const int length = sqlite3_value_bytes16(arguments[0]) / 2;
    // Plain ASCII text folds by lower-casing alone, which spares most rows the normalisation.
    if (std::all_of(data, data + length, [](char16_t c) { return c < 0x80; })) {
        std::u16string lowered(data, data + length);
        for (auto& c : lowered)
            if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
        const std::u16string_view wanted(needle->text.getBuffer(), std::size_t(needle->text.length()));
        sqlite3_result_int(context, lowered.find(wanted) != std::u16string::npos ? 1 : 0);
        return;
    }
    const auto haystack = foldedUnicode(data, length);
    sqlite3_result_int(context, haystack.indexOf(needle->text) >= 0 ? 1 : 0);
}

}  // namespace

QString folded(QStringView text) {
    const auto result =
        foldedUnicode(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<int32_t>(text.size()));
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

bool contains(QStringView text, QStringView search) {
    return folded(text).contains(folded(search));
}

bool install(QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return false;
    auto* connection = *static_cast<sqlite3* const*>(handle.constData());
    if (!connection) return false;
    return sqlite3_create_function_v2(connection, "quillora_contains", 2,
                                      SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                      containsFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quillora::HistorySearch
