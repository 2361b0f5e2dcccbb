#pragma once

#include <QString>
#include <QStringView>

// The charset labels of pages and mail, mapped to the converter's names as web
// browsers map them: "iso-8859-1" and "us-ascii" are read as windows-1252,
// "gb2312" and "gbk" as GB18030, "shift_jis" as CP932, "big5" as BIG5-HKSCS, the
// EUC-KR family as its superset CP949. One table serves pages, frame pages,
// encoded words and the reader of stored messages.
class CharsetLabels {
public:
    // The converter's name for a label (blanks around it and letter case do not
    // count); empty for a label no browser knows.
    static QString Codec(QStringView label);
    // Whether the converter's name is one of the two-byte forms of Unicode.
    static bool IsUtf16(const QString& codec);
};
