#pragma once
// Conversions between UTF-16 text and the byte code pages that Windows programs call "ANSI". The ANSI code
// page of this build is UTF-8; the named code pages (CP949, CP1252, ISO-2022-KR, ...) are available on
// request. Built on iconv.

#include <QByteArray>
#include <QString>

#include <string>

class AnsiCodec {
public:
    // Code page numbers as Windows numbers them: 0 (the ANSI code page, UTF-8 here), 65001 (UTF-8), 949,
    // 1252, 50225 (ISO-2022-KR), 51949 (EUC-KR); any other number n means "CPn".
    explicit AnsiCodec(int codePage = 0);
    // An iconv name such as "CP949", "CP1252", "ISO-2022-KR" or "UTF-8".
    explicit AnsiCodec(std::string name);

    const std::string& name() const { return m_name; }
    // True when the code page is known to the converter.
    bool isValid() const;

    // A character the code page cannot hold becomes defaultChar ('?' when 0) and sets *usedDefault.
    QByteArray fromUnicode(const QString& text, char defaultChar = 0, bool* usedDefault = nullptr) const;
    // A byte sequence that is not valid in the code page becomes U+FFFD and sets *replaced.
    QString toUnicode(const QByteArray& bytes, bool* replaced = nullptr) const;

private:
    std::string m_name;
};
