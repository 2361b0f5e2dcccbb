#include "B64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Two output characters for every 12-bit value (first character in the low byte): one look-up per half group.
struct PairTable {
    std::array<std::uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v)
            pairs[v] = std::uint16_t(static_cast<unsigned char>(kB64Alphabet[v >> 6]) |
                                     (static_cast<unsigned char>(kB64Alphabet[v & 0x3F]) << 8));
    }
};
constexpr PairTable kPairs;

constexpr unsigned char kSkipped = 0xFF;
constexpr unsigned char kPadding = 0xFE;

// Every code's letter value (0-63), or kPadding for "=", or kSkipped. Both marks have bit 7 set, so one test
// tells four letters from anything else.
struct DecodeTable {
    std::array<unsigned char, 256> values{};
    constexpr explicit DecodeTable(bool highBitToo) {
        for (auto& v : values)
            v = kSkipped;
        for (int i = 0; i < 64; ++i) {
            const auto letter = static_cast<unsigned char>(kB64Alphabet[i]);
            values[letter] = static_cast<unsigned char>(i);
            if (highBitToo)
                values[letter | 0x80] = static_cast<unsigned char>(i);
        }
        values['='] = kPadding;
    }
};
constexpr DecodeTable kAlphabetOnly(false);
constexpr DecodeTable kHighBitToo(true);

inline unsigned valueOf(const unsigned char* values, char unit) {
    return values[static_cast<unsigned char>(unit)];
}

inline unsigned valueOf(const unsigned char* values, char16_t unit) {
    return unit <= 0xFF ? values[unit] : kSkipped;
}

// The bits above the low byte of four units, for one test of a whole group; the value of a unit whose bits
// above are clear is that of its low byte.
inline unsigned highBits(const char*) {
    return 0;
}

inline unsigned highBits(const char16_t* p) {
    return unsigned(p[0] | p[1] | p[2] | p[3]) >> 8;
}

// The character pairs are stored little-endian; the table puts the first character in the low byte.
static_assert(std::endian::native == std::endian::little);

// The four characters of one group (the first in the low byte).
inline std::uint32_t groupChars(const unsigned char* in) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    return std::uint32_t(kPairs.pairs[v >> 12]) | (std::uint32_t(kPairs.pairs[v & 0xFFF]) << 16);
}

inline void storeChars(char* out, std::uint32_t chars) {
    std::memcpy(out, &chars, 4);
}

inline void storeChars(char16_t* out, std::uint32_t chars) {
    const std::uint64_t wide = (chars & 0xFFu) | (std::uint64_t(chars & 0xFF00u) << 8) |
                               (std::uint64_t(chars & 0xFF0000u) << 16) |
                               (std::uint64_t(chars & 0xFF000000u) << 24);
    std::memcpy(out, &wide, 8);
}

#if defined(__x86_64__)
bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Four groups (12 bytes; 16 must be readable) to 16 characters, all lanes at once: the bytes are spread so
// that each 32-bit lane holds one group, the four 6-bit values are moved into the lane's four bytes by
// multiplications, and each value becomes its character by adding the offset of its range of the alphabet.
__attribute__((target("ssse3"))) inline __m128i fourGroups(const unsigned char* in) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    bytes = _mm_shuffle_epi8(bytes, _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1));
    const __m128i first =
        _mm_mulhi_epu16(_mm_and_si128(bytes, _mm_set1_epi32(0x0FC0FC00)), _mm_set1_epi32(0x04000040));
    const __m128i second =
        _mm_mullo_epi16(_mm_and_si128(bytes, _mm_set1_epi32(0x003F03F0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first, second);
    // Range number: 13 for A-Z (0-25), 0 for a-z (26-51), 1-10 for digits, 11 for "+", 12 for "/".
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    const __m128i offsets =
        _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                      '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values);
}

inline void storeSixteen(char* out, __m128i chars) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
}

inline void storeSixteen(char16_t* out, __m128i chars) {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(chars, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(chars, zero));
}

// Encodes a run of groups four at a time while 16 bytes are readable, the last two or three groups of the
// run as the run's last four (some characters are written twice, the same both times); returns how many
// groups it encoded. A line of 18 groups thus takes five steps.
template <class Unit>
__attribute__((target("ssse3"))) std::size_t encodeFours(const unsigned char* in, const unsigned char* end,
                                                         std::size_t groups, Unit* out) {
    const std::size_t readable = std::size_t(end - in);
    std::size_t done = 0;
    for (; groups - done >= 4 && readable >= done * 3 + 16; done += 4)
        storeSixteen(out + done * 4, fourGroups(in + done * 3));
    if (done >= 4 && done < groups && readable >= (groups - 4) * 3 + 16) {
        storeSixteen(out + (groups - 4) * 4, fourGroups(in + (groups - 4) * 3));
        done = groups;
    }
    return done;
}

inline __m128i loadSixteen(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Units above 0xFF saturate to 0x00 or 0xFF, neither of them a letter.
inline __m128i loadSixteen(const char16_t* p) {
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
}

// The mask of bytes from low to high (signed: bytes from 0x80 up are never in a range here).
inline __m128i inRange(__m128i bytes, char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(low - 1))),
                         _mm_cmpgt_epi8(_mm_set1_epi8(char(high + 1)), bytes));
}

// Decodes blocks of 16 letters (four groups, 12 bytes) while at least 24 units are readable, so that the
// 16-byte store of a block stays within the room of the units; stops at a block that holds anything but
// letters of the alphabet. Returns the units decoded.
template <class Unit>
__attribute__((target("ssse3"))) std::size_t decodeSixteens(const Unit* p, const Unit* end, char* out) {
    std::size_t done = 0;
    for (; end - (p + done) >= 24; done += 16, out += 12) {
        const __m128i units = loadSixteen(p + done);
        const __m128i upper = inRange(units, 'A', 'Z');
        const __m128i lower = inRange(units, 'a', 'z');
        const __m128i digit = inRange(units, '0', '9');
        const __m128i plus = _mm_cmpeq_epi8(units, _mm_set1_epi8('+'));
        const __m128i slash = _mm_cmpeq_epi8(units, _mm_set1_epi8('/'));
        const __m128i letters =
            _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
        if (_mm_movemask_epi8(letters) != 0xFFFF)
            break;
        // Each letter plus the offset of its range is its value.
        const __m128i offset =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-'A')),
                                      _mm_and_si128(lower, _mm_set1_epi8(26 - 'a'))),
                         _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(52 - '0')),
                                      _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(62 - '+')),
                                                   _mm_and_si128(slash, _mm_set1_epi8(63 - '/')))));
        const __m128i values = _mm_add_epi8(units, offset);
        // The four 6-bit values of each group into its 24 bits, then the three bytes of each group in order.
        const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        const __m128i bytes =
            _mm_shuffle_epi8(groups, _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
        storeSixteen(out, bytes);
    }
    return done;
}
#endif

// Encodes whole groups without line breaks; in must allow reading up to end.
template <class Unit>
Unit* encodeRun(const unsigned char*& in, const unsigned char* end, std::size_t groups, Unit* out) {
#if defined(__x86_64__)
    if (groups >= 4 && hasSsse3()) {
        const std::size_t done = encodeFours(in, end, groups, out);
        in += done * 3;
        out += done * 4;
        groups -= done;
    }
#endif
    for (; groups > 0; --groups, in += 3, out += 4)
        storeChars(out, groupChars(in));
    return out;
}

// Encodes the last 1 or 2 bytes as two or three characters and padding.
template <class Unit> void encodeTail(const unsigned char* in, std::size_t count, Unit* out) {
    const unsigned v = (unsigned(in[0]) << 16) | (count > 1 ? unsigned(in[1]) << 8 : 0u);
    out[0] = Unit(kB64Alphabet[(v >> 18) & 0x3F]);
    out[1] = Unit(kB64Alphabet[(v >> 12) & 0x3F]);
    out[2] = count > 1 ? Unit(kB64Alphabet[(v >> 6) & 0x3F]) : Unit('=');
    out[3] = Unit('=');
}

} // namespace

B64Decoder::B64Decoder(B64Letters letters)
    : m_values(letters == B64Letters::HighBitToo ? kHighBitToo.values.data() : kAlphabetOnly.values.data()) {}

char* B64Decoder::Feed(const char* text, std::size_t size, char* out) {
    return FeedUnits(text, text + size, out);
}

char* B64Decoder::Feed(const char16_t* text, std::size_t size, char* out) {
    return FeedUnits(text, text + size, out);
}

template <class Unit> char* B64Decoder::FeedUnits(const Unit* p, const Unit* end, char* out) {
    const unsigned char* values = m_values;
    while (p < end) {
        if (m_letters == 0) {
#if defined(__x86_64__)
            if (hasSsse3()) {
                const std::size_t done = decodeSixteens(p, end, out);
                p += done;
                out += done / 4 * 3;
            }
#endif
            // Whole groups of four letters, three bytes each (stored as four: Room leaves a spare byte).
            for (; end - p >= 4; p += 4, out += 3) {
                const unsigned a = values[static_cast<unsigned char>(p[0])],
                               b = values[static_cast<unsigned char>(p[1])],
                               c = values[static_cast<unsigned char>(p[2])],
                               d = values[static_cast<unsigned char>(p[3])];
                if (((a | b | c | d) & 0x80) | highBits(p))
                    break;
                const std::uint32_t v = __builtin_bswap32(((a << 18) | (b << 12) | (c << 6) | d) << 8);
                std::memcpy(out, &v, 4);
            }
            if (p == end)
                break;
        }
        const unsigned value = valueOf(values, *p++);
        if (value < 64) {
            m_bits = (m_bits << 6) | value;
            if (++m_letters == 4) {
                *out++ = char(m_bits >> 16);
                *out++ = char(m_bits >> 8);
                *out++ = char(m_bits);
                m_bits = 0;
                m_letters = 0;
            }
        } else if (value == kPadding && m_letters >= 2) {
            out = EndGroup(out);
        }
    }
    return out;
}

char* B64Decoder::Finish(char* out) {
    return EndGroup(out);
}

// A group of k letters ended early gives k - 1 bytes.
char* B64Decoder::EndGroup(char* out) {
    if (m_letters >= 2) {
        const unsigned v = m_bits << (6 * (4 - m_letters));
        *out++ = char(v >> 16);
        if (m_letters == 3)
            *out++ = char(v >> 8);
    }
    m_bits = 0;
    m_letters = 0;
    return out;
}

B64LineEncoder::B64LineEncoder(int lineLength)
    : m_groupsPerLine(lineLength >= 4 ? std::size_t(lineLength / 4) : 0) {}

std::size_t B64LineEncoder::TextLength(std::size_t bytes, int lineLength) {
    const std::size_t groups = (bytes + 2) / 3;
    const std::size_t groupsPerLine = lineLength >= 4 ? std::size_t(lineLength / 4) : 0;
    return groups * 4 + (groups > 0 && groupsPerLine > 0 ? (groups - 1) / groupsPerLine * 2 : 0);
}

std::size_t B64LineEncoder::AppendLength(std::size_t size) const {
    const std::size_t groups = (m_carrySize + size) / 3;
    // A break goes before every group that would be the first after a full line.
    const std::size_t breaks =
        groups > 0 && m_groupsPerLine > 0 ? (m_column + groups - 1) / m_groupsPerLine : 0;
    return groups * 4 + breaks * 2;
}

std::size_t B64LineEncoder::FinishLength() const {
    if (m_carrySize == 0)
        return 0;
    return m_groupsPerLine > 0 && m_column == m_groupsPerLine ? 6 : 4;
}

char* B64LineEncoder::Append(const void* data, std::size_t size, char* out) {
    return AppendUnits(static_cast<const unsigned char*>(data), size, out);
}

char16_t* B64LineEncoder::Append(const void* data, std::size_t size, char16_t* out) {
    return AppendUnits(static_cast<const unsigned char*>(data), size, out);
}

char* B64LineEncoder::Finish(char* out) {
    return FinishUnits(out);
}

char16_t* B64LineEncoder::Finish(char16_t* out) {
    return FinishUnits(out);
}

template <class Unit>
Unit* B64LineEncoder::AppendUnits(const unsigned char* data, std::size_t size, Unit* out) {
    const unsigned char* end = data + size;
    if (m_carrySize > 0) {
        while (m_carrySize < 3 && data < end)
            m_carry[m_carrySize++] = *data++;
        if (m_carrySize < 3)
            return out;
        const unsigned char* carry = m_carry;
        out = Groups(carry, m_carry + 3, 1, out);
        m_carrySize = 0;
    }
    const std::size_t whole = std::size_t(end - data) / 3;
    out = Groups(data, end, whole, out);
    for (; data < end; ++data)
        m_carry[m_carrySize++] = *data;
    return out;
}

template <class Unit>
Unit* B64LineEncoder::Groups(const unsigned char*& in, const unsigned char* end, std::size_t groups,
                             Unit* out) {
    while (groups > 0) {
        std::size_t run = groups;
        if (m_groupsPerLine > 0) {
            if (m_column == m_groupsPerLine) {
                *out++ = Unit('\r');
                *out++ = Unit('\n');
                m_column = 0;
            }
            run = std::min(run, m_groupsPerLine - m_column);
            m_column += run;
        }
        out = encodeRun(in, end, run, out);
        groups -= run;
    }
    return out;
}

template <class Unit> Unit* B64LineEncoder::FinishUnits(Unit* out) {
    if (m_carrySize > 0) {
        if (m_groupsPerLine > 0 && m_column == m_groupsPerLine) {
            *out++ = Unit('\r');
            *out++ = Unit('\n');
        }
        encodeTail(m_carry, m_carrySize, out);
        out += 4;
    }
    m_column = 0;
    m_carrySize = 0;
    return out;
}

std::optional<std::string> B64DecodeString(std::string_view text) {
    std::string out;
    if (!B64DecodeString(text, out))
        return std::nullopt;
    return out;
}

bool B64DecodeString(std::string_view text, std::string& out) {
    if (text.empty()) {
        out.clear();
        return false;
    }
    // Only what the string lacks is added (and zeroed); the decoder writes the rest in place.
    const std::size_t room = B64Decoder::Room(text.size());
    if (out.size() < room)
        out.resize(room);
    B64Decoder decoder;
    char* end = decoder.Finish(decoder.Feed(text.data(), text.size(), out.data()));
    out.resize(std::size_t(end - out.data()));
    return true;
}

std::string B64EncodeBytes(const void* data, std::size_t length, int lineLength) {
    if (length == 0)
        return {};
    std::string text(B64LineEncoder::TextLength(length, lineLength), '\0');
    B64LineEncoder encoder(lineLength);
    encoder.Finish(encoder.Append(data, length, text.data()));
    return text;
}

std::optional<std::string> B64EncodeString(std::string_view bytes) {
    if (bytes.empty())
        return std::nullopt;
    return B64EncodeBytes(bytes.data(), bytes.size(), kB64LineLength);
}

bool B64DecodeFile(std::FILE* input, std::FILE* output) {
    if (!input || !output)
        return false;
    std::vector<char> chunk(64 * 1024);
    std::vector<char> out(B64Decoder::Room(chunk.size()));
    B64Decoder decoder;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
        if (got == 0)
            break;
        const std::size_t n = std::size_t(decoder.Feed(chunk.data(), got, out.data()) - out.data());
        if (std::fwrite(out.data(), 1, n, output) != n)
            return false;
    }
    const std::size_t n = std::size_t(decoder.Finish(out.data()) - out.data());
    if (std::fwrite(out.data(), 1, n, output) != n)
        return false;
    return !std::ferror(input) && std::fflush(output) == 0;
}

bool B64EncodeFile(std::FILE* input, std::FILE* output, int lineSize) {
    if (!input || !output)
        return false;
    const std::size_t groupsPerLine = lineSize >= 4 ? std::size_t(lineSize / 4) : 1;
    // Whole lines per chunk, so every chunk but the last ends at a line break.
    std::vector<unsigned char> chunk(groupsPerLine * 3 *
                                     std::max<std::size_t>(1, 48 * 1024 / (groupsPerLine * 3)));
    for (;;) {
        std::size_t got = 0;
        while (got < chunk.size()) {
            const std::size_t n = std::fread(chunk.data() + got, 1, chunk.size() - got, input);
            if (n == 0)
                break;
            got += n;
        }
        if (got == 0)
            break;
        const std::string text = B64EncodeBytes(chunk.data(), got, int(groupsPerLine * 4));
        if (std::fwrite(text.data(), 1, text.size(), output) != text.size() || std::fputs("\r\n", output) < 0)
            return false;
        if (got < chunk.size())
            break;
    }
    return !std::ferror(input) && std::fflush(output) == 0;
}
