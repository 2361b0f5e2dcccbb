/*
 * Holds one loaded language bundle in a function-local static and answers text lookups from it,
 * falling back to a built-in table made from the entry lists' embedded texts. load replaces the
 * bundle only after the file parses, so a failed load leaves the previous bundle in use.
 * refillUiTexts copies the looked-up texts into the global UI tables, so those tables change only
 * when it runs after load or unload.
 */
#include "LanguageResources.h"

#include "PlatformPaths.h"
#include "StringTable.h"
#include "UiMessageTable.h"
#include "UiTextTable.h"

#include <memory>

namespace {

std::unique_ptr<const StringTable>& current() {
    static std::unique_ptr<const StringTable> bundle;
    return bundle;
}

bool isValidCode(const QString& code) {
    // Codes are limited to 1 to 8 ASCII letters or digits, which keeps separators such as "/" or
    // "." out of the file name built from them.
    if (code.isEmpty() || code.size() > 8)
        return false;
    for (QChar c : code) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
        if (!ok)
            return false;
    }
    return true;
}

template <typename Entries> void addBuiltinTexts(StringTable& table, const Entries& entries) {
    for (const auto& entry : entries)
        table.insert(entry.id, QString::fromUtf16(entry.builtinText));
}

template <typename Table> void refill(Table& table) {
    for (const auto& entry : Table::entries()) {
        const QString text = LanguageResources::loadString(entry.id);
        // An empty lookup leaves the field's current text in place.
        if (!text.isEmpty())
            entry.field(table) = text;
    }
}

} // namespace

QString LanguageResources::bundleFileName(const QString& code) {
    if (!isValidCode(code))
        return QString();
    // Example: "kor" gives "BrimvaultLang_KOR.json".
    return QStringLiteral("BrimvaultLang_%1.json").arg(code.toUpper());
}

bool LanguageResources::load(const QString& folder, const QString& code, QString* error) {
    const QString name = bundleFileName(code);
    if (name.isEmpty()) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a language code").arg(code);
        return false;
    }
    std::optional<StringTable> bundle = StringTable::fromFile(PlatformPaths::Join(folder, name), error);
    if (!bundle)
        return false;
    current() = std::make_unique<const StringTable>(std::move(*bundle));
    return true;
}

bool LanguageResources::hasCurrent() {
    return current() != nullptr;
}

void LanguageResources::unload() {
    current().reset();
}

QString LanguageResources::loadString(int id) {
    if (current()) {
        // An id that is missing from the bundle, or present but empty, falls back to the built-in
        // text.
        const QString text = current()->text(id);
        if (!text.isEmpty())
            return text;
    }
    return builtin().text(id);
}

void LanguageResources::refillUiTexts() {
    refill(g_uiMessages);
    refill(g_uiText);
}

QList<int> LanguageResources::requiredIds() {
    QList<int> ids;
    for (const auto& entry : UiMessageTable::entries())
        ids.append(entry.id);
    for (const auto& entry : UiTextTable::entries())
        ids.append(entry.id);
    // These ids come from neither entry list, so they are added by hand.
    ids << RunSuccess << RunFailure << RunCancelled << NotEnoughSpace << RunDuplicate;
    return ids;
}

const StringTable& LanguageResources::builtin() {
    // Built once on the first call and shared for the life of the program.
    static const StringTable table = [] {
        StringTable t;
        addBuiltinTexts(t, UiMessageTable::entries());
        addBuiltinTexts(t, UiTextTable::entries());
        addBuiltinTexts(t, UiTextTable::folderPolicyEntries());
        return t;
    }();
    return table;
}
