/*
 * Appends text's pieces around each separator to out, keeping empty ones.
 */
#include "SplitString.h"

void SplitString(const QString& text, const QString& separator, QStringList& out) {
    if (separator.isEmpty()) {
        out.append(text);
        return;
    }
    out.append(text.split(separator, Qt::KeepEmptyParts));
}
