#include "kit/history/history_search.h"

#include "kit/common/unicode_text.h"

#include <QSqlDriver>
#include <QVariant>

#include <sqlite3.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace quillora::HistorySearch {

namespace {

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
        needle = new Folded{UnicodeText::foldedUnicode({data, std::size_t(bytes / 2)})};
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
    const auto haystack = UnicodeText::foldedUnicode({data, std::size_t(length)});
    sqlite3_result_int(context, haystack.indexOf(needle->text) >= 0 ? 1 : 0);
}

}  // namespace

bool contains(QStringView text, QStringView search) {
    return UnicodeText::folded(text).contains(UnicodeText::folded(search));
}

bool install(QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return false;
    auto* connection = *static_cast<sqlite3* const*>(handle.constData());
    if (!connection) return false;
    return sqlite3_create_function_v2(connection, "quillora_contains", 2,
                                      SQLITE_UTF16 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, containsFunction,
                                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quillora::HistorySearch
