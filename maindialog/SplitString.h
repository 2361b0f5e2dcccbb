#pragma once

#include <QString>
#include <QStringList>

// Appends to out the pieces of text between the occurrences of separator, the
// piece after the last one included even when empty: "a||b" gives "a", "", "b";
// an empty text gives one empty piece. An empty separator gives the whole text.
void SplitString(const QString& text, const QString& separator, QStringList& out);
