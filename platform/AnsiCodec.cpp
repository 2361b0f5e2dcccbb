#include "AnsiCodec.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

std::string nameOfCodePage(int codePage) {
    switch (codePage) {
    case 0:
    case 65001:
        return "UTF-8";
    case 50225:
        return "ISO-2022-KR";
    case 51949:
        return "EUC-KR";
    default:
        return "CP" + std::to_string(codePage);
    }
}

// One iconv descriptor for the lifetime of one conversion (descriptors are not shareable between threads).
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != iconv_t(-1); }

    // Converts as much of [in, in + inLeft) as possible into out (grown as needed). Returns 0 when everything
    // was converted, else the errno that stopped it (EILSEQ or EINVAL); in and inLeft then point at the
    // failing input.
    int run(const char*& in, size_t& inLeft, QByteArray& out) {
        for (;;) {
            const qsizetype used = out.size();
            out.resize(used + qsizetype(inLeft) * 4 + 16);
            char* dst = out.data() + used;
            size_t dstLeft = size_t(out.size() - used);
            char* src = const_cast<char*>(in);
            const size_t rc = in ? iconv(m_cd, &src, &inLeft, &dst, &dstLeft)
                                 : iconv(m_cd, nullptr, nullptr, &dst, &dstLeft);
            const int error = rc == size_t(-1) ? errno : 0;
            out.resize(dst - out.data());
            if (in)
                in = src;
            if (error != E2BIG)
                return error;
        }
    }

    // Emits the shift sequence that returns a stateful code page to its initial state.
    void flush(QByteArray& out) {
        const char* none = nullptr;
        size_t zero = 0;
        run(none, zero, out);
    }

private:
    iconv_t m_cd;
};

} // namespace

AnsiCodec::AnsiCodec(int codePage) : m_name(nameOfCodePage(codePage)) {}

AnsiCodec::AnsiCodec(std::string name) : m_name(std::move(name)) {}

bool AnsiCodec::isValid() const {
    return Converter(m_name.c_str(), kUtf16).valid();
}

QByteArray AnsiCodec::fromUnicode(const QString& text, char defaultChar, bool* usedDefault) const {
    QByteArray out;
    Converter converter(m_name.c_str(), kUtf16);
    if (!converter.valid())
        return out;
    const char16_t replacement[1] = {char16_t(static_cast<unsigned char>(defaultChar ? defaultChar : '?'))};
    const char* in = reinterpret_cast<const char*>(text.constData());
    size_t inLeft = size_t(text.size()) * 2;
    while (converter.run(in, inLeft, out) != 0 && inLeft > 0) {
        // Skip one character (a whole surrogate pair when there is one) and put the default character in its
        // place, converted too so that a stateful code page stays in step.
        const auto* unit = reinterpret_cast<const char16_t*>(in);
        const size_t skip =
            (inLeft >= 4 && QChar::isHighSurrogate(unit[0]) && QChar::isLowSurrogate(unit[1])) ? 4 : 2;
        in += std::min(skip, inLeft);
        inLeft -= std::min(skip, inLeft);
        const char* rep = reinterpret_cast<const char*>(replacement);
        size_t repLeft = sizeof replacement;
        if (converter.run(rep, repLeft, out) != 0)
            out.append('?');
        if (usedDefault)
            *usedDefault = true;
    }
    converter.flush(out);
    return out;
}

QString AnsiCodec::toUnicode(const QByteArray& bytes, bool* replaced) const {
    Converter converter(kUtf16, m_name.c_str());
    if (!converter.valid())
        return {};
    QByteArray out;
    const char* in = bytes.constData();
    size_t inLeft = size_t(bytes.size());
    const char16_t replacement[1] = {0xFFFD};
    while (int error = converter.run(in, inLeft, out)) {
        out.append(reinterpret_cast<const char*>(replacement), sizeof replacement);
        if (replaced)
            *replaced = true;
        if (error == EINVAL || inLeft == 0)
            break; // truncated sequence at the end
        ++in;
        --inLeft;
    }
    return QString(reinterpret_cast<const QChar*>(out.constData()), out.size() / 2);
}
