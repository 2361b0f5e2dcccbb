/*
 * Walks a delimited list one token at a time. The count comes once from the trimmed text, and
 * HasMore compares the tokens handed out with it. For example, "a,b," counts 2, so the empty piece
 * after the last comma is never returned.
 */
#include "Token.h"

namespace {

QString trimmedStart(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return text.mid(i);
}

} // namespace

CToken::CToken(const QString& text, const QString& delimiter)
    : m_fullText(text.trimmed()), m_remaining(m_fullText), m_delimiter(delimiter) {
    m_count = CountTokens(m_fullText);
}

QString CToken::NextToken() {
    if (!HasMore())
        return QString();
    QString token;
    const qsizetype p = m_delimiter.isEmpty() ? -1 : m_remaining.indexOf(m_delimiter);
    if (p >= 0) {
        token = m_remaining.left(p);
        // Leading spaces of the next piece are dropped before it becomes a token.
        m_remaining = trimmedStart(m_remaining.mid(p + m_delimiter.size()));
    } else {
        // m_remaining is kept, and HasMore stops the walk by the index alone.
        token = m_remaining;
    }
    ++m_index;
    return token;
}

int CToken::CountTokens(const QString& text) const {
    if (m_delimiter.isEmpty())
        return text.isEmpty() ? 0 : 1;
    QString copy = text;
    int n = 0;
    qsizetype p;
    // Dropping one character per found delimiter keeps the loop bounded by the text length.
    while ((p = copy.indexOf(m_delimiter)) >= 0) {
        ++n;
        copy = trimmedStart(copy.mid(p + 1));
    }
    return copy.isEmpty() ? n : n + 1;
}
