#pragma once

#include <string>
#include <string_view>

// Blanks the control characters inside the CDATA sections of an XML text,
// which the XML parser would otherwise reject (document titles arrive as CDATA
// and may hold anything the user typed). Tabs inside CDATA become blanks too;
// line feeds and carriage returns stay. Nothing outside CDATA is changed and
// the length of the text never changes.
//
// The scan understands tags (with quoted attribute values), comments,
// processing instructions and declarations, so ordinary XML passes: text with
// punctuation, entity references, any script, a lone "]" inside CDATA. Only
// markup that the text ends inside of is an error ("stream terminated"); the
// text cleaned up to that point is returned and Error() tells why.
//
// CharT is char (UTF-8) or char16_t (UTF-16).
template <class CharT> class XmlCdataSanitizer {
public:
    using String = std::basic_string<CharT>;

    String Sanitize(String text) {
        m_error.clear();
        m_text = std::move(text);
        Scan();
        return std::move(m_text);
    }

    // Empty when the last scan reached the end of the text normally.
    const std::string& Error() const { return m_error; }

private:
    using View = std::basic_string_view<CharT>;

    static bool IsRejectedControl(CharT c) {
        const auto code = static_cast<unsigned long>(c);
        return code < 0x20 && code != '\n' && code != '\r';
    }

    bool StartsWith(size_t at, std::string_view ascii) const {
        if (m_text.size() - at < ascii.size())
            return false;
        for (size_t i = 0; i < ascii.size(); ++i) {
            if (m_text[at + i] != static_cast<CharT>(ascii[i]))
                return false;
        }
        return true;
    }

    // Index just past the next occurrence of the ASCII text, or npos.
    size_t After(size_t from, std::string_view ascii) const {
        String needle;
        for (char c : ascii)
            needle += static_cast<CharT>(c);
        const size_t found = View(m_text).find(needle, from);
        return found == String::npos ? String::npos : found + needle.size();
    }

    // Index just past the ">" ending a tag, skipping quoted values.
    size_t AfterTag(size_t from) const {
        CharT quote = 0;
        for (size_t i = from; i < m_text.size(); ++i) {
            const CharT c = m_text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == CharT('"') || c == CharT('\'')) {
                quote = c;
            } else if (c == CharT('>')) {
                return i + 1;
            }
        }
        return String::npos;
    }

    // Index just past a declaration such as <!DOCTYPE ... [ ... ]>.
    size_t AfterDeclaration(size_t from) const {
        int depth = 0;
        CharT quote = 0;
        for (size_t i = from; i < m_text.size(); ++i) {
            const CharT c = m_text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == CharT('"') || c == CharT('\'')) {
                quote = c;
            } else if (c == CharT('[')) {
                ++depth;
            } else if (c == CharT(']')) {
                depth = depth > 0 ? depth - 1 : 0;
            } else if (c == CharT('>') && depth == 0) {
                return i + 1;
            }
        }
        return String::npos;
    }

    size_t ScrubCdata(size_t contentStart) {
        const size_t end = After(contentStart, "]]>");
        const size_t contentEnd = end == String::npos ? m_text.size() : end - 3;
        for (size_t i = contentStart; i < contentEnd; ++i) {
            if (IsRejectedControl(m_text[i]))
                m_text[i] = CharT(' ');
        }
        return end;
    }

    void Scan() {
        size_t at = 0;
        while (at < m_text.size()) {
            const size_t open = View(m_text).find(CharT('<'), at);
            if (open == String::npos)
                return;
            size_t next;
            if (StartsWith(open, "<![CDATA["))
                next = ScrubCdata(open + 9);
            else if (StartsWith(open, "<!--"))
                next = After(open + 4, "-->");
            else if (StartsWith(open, "<?"))
                next = After(open + 2, "?>");
            else if (StartsWith(open, "<!"))
                next = AfterDeclaration(open + 2);
            else
                next = AfterTag(open + 1);
            if (next == String::npos) {
                m_error = "stream terminated";
                return;
            }
            at = next;
        }
    }

    String m_text;
    std::string m_error;
};
