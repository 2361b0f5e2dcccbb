#pragma once

#include <QString>

// Splits a list text at a delimiter, one token at a time. The text is trimmed
// first; an empty piece after the last delimiter is neither counted nor
// returned, empty pieces inside the list are.
class CToken {
public:
    CToken(const QString& text, const QString& delimiter);
    virtual ~CToken() = default;

    virtual QString NextToken();
    virtual bool HasMore() const { return m_index < m_count; }

    int Count() const { return m_count; }
    int CountTokens(const QString& text) const;

private:
    int m_count = 0;
    int m_index = 0;
    QString m_fullText;
    QString m_remaining;
    QString m_delimiter;
};
