#pragma once
// Base64 between byte arrays and strings, with "=" as the end mark of an encoded text.
//
// Encoding always ends with "=": a final group is padded as usual, and one "=" follows when the data fills
// its last group. Decoding stops at the first "=" and reports TRUE only then; without it the decoded bytes
// are kept and the result is FALSE. Tabs, line breaks and blanks are skipped; any other character outside the
// alphabet, or a text that ends inside a group, empties the destination and gives FALSE.

#include <QByteArray>
#include <QString>

class CBase64Coding {
public:
    virtual ~CBase64Coding() = default;

    // Only the characters U+0000 to U+00FF can be Base64 text; any other character is invalid.
    bool Decode(const QString& source, QByteArray& destination) const;
    bool Decode(const QByteArray& source, QByteArray& destination) const;
    // With a CR LF after every 72 characters of a line; the final "=" is never followed by a break.
    void Encode(const QByteArray& source, QString& destination) const;
    // Without line breaks.
    void Encode(const QByteArray& source, QByteArray& destination) const;
};
