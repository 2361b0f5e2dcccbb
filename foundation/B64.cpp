#include "B64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned char kInvalid = 0xFF;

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

struct DecodeTable {
    std::array<unsigned char, 256> values{};
    constexpr DecodeTable() {
        for (auto& v : values)
            v = kInvalid;
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr DecodeTable kDecode;

// The character pairs are stored little-endian; the table puts the first character in the low byte.
static_assert(std::endian::native == std::endian::little);

inline void encodeFullGroup(const unsigned char* in, char* out) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    const std::uint32_t chars =
        std::uint32_t(kPairs.pairs[v >> 12]) | (std::uint32_t(kPairs.pairs[v & 0xFFF]) << 16);
    std::memcpy(out, &chars, 4);
}

// Two groups from one 8-byte load (the caller guarantees 8 readable bytes), written with one 8-byte store.
inline void encodeTwoGroups(const unsigned char* in, char* out) {
    std::uint64_t x;
    std::memcpy(&x, in, 8);
    x = __builtin_bswap64(x);
    const auto a = std::uint32_t(x >> 40);
    const auto b = std::uint32_t(x >> 16) & 0xFFFFFF;
    const std::uint64_t chars =
        std::uint64_t(kPairs.pairs[a >> 12]) | (std::uint64_t(kPairs.pairs[a & 0xFFF]) << 16) |
        (std::uint64_t(kPairs.pairs[b >> 12]) << 32) | (std::uint64_t(kPairs.pairs[b & 0xFFF]) << 48);
    std::memcpy(out, &chars, 8);
}

// Encodes count full groups; in must allow reading up to end.
inline void encodeGroups(const unsigned char*& in, const unsigned char* end, char*& out, std::size_t count) {
    for (; count >= 2 && end - in >= 8; count -= 2, in += 6, out += 8)
        encodeTwoGroups(in, out);
    for (; count > 0; --count, in += 3, out += 4)
        encodeFullGroup(in, out);
}

// Encodes the last 1 or 2 bytes as two or three characters and padding.
inline void encodeTail(const unsigned char* in, std::size_t count, char* out) {
    const unsigned v = (unsigned(in[0]) << 16) | (count > 1 ? unsigned(in[1]) << 8 : 0u);
    out[0] = kB64Alphabet[(v >> 18) & 0x3F];
    out[1] = kB64Alphabet[(v >> 12) & 0x3F];
    out[2] = count > 1 ? kB64Alphabet[(v >> 6) & 0x3F] : '=';
    out[3] = '=';
}

// Incremental forgiving decoder: feeds characters, writes bytes. The caller gives room(characters) bytes per
// feed (one spare byte for the 4-byte stores of the fast path) and 2 for finish.
class ForgivingDecoder {
public:
    static std::size_t room(std::size_t characters) { return (characters + 3) / 4 * 3 + 2; }

    char* feed(const unsigned char* p, const unsigned char* end, char* out) {
        while (p < end) {
            if (count_ == 0) {
                // Fast path: whole groups of four alphabet characters.
                for (; end - p >= 4; p += 4, out += 3) {
                    const unsigned a = kDecode.values[p[0]], b = kDecode.values[p[1]],
                                   c = kDecode.values[p[2]], d = kDecode.values[p[3]];
                    if ((a | b | c | d) & 0x80)
                        break;
                    const std::uint32_t v = __builtin_bswap32(((a << 18) | (b << 12) | (c << 6) | d) << 8);
                    std::memcpy(out, &v, 4);
                }
                if (p == end)
                    break;
            }
            const unsigned value = kDecode.values[*p++];
            if (value == kInvalid)
                continue;
            acc_ = (acc_ << 6) | value;
            if (++count_ == 4) {
                *out++ = char(acc_ >> 16);
                *out++ = char(acc_ >> 8);
                *out++ = char(acc_);
                acc_ = 0;
                count_ = 0;
            }
        }
        return out;
    }

    // A final group of k characters gives k - 1 bytes.
    char* finish(char* out) {
        if (count_ >= 2) {
            const unsigned v = acc_ << (6 * (4 - count_));
            *out++ = char(v >> 16);
            if (count_ == 3)
                *out++ = char(v >> 8);
        }
        acc_ = 0;
        count_ = 0;
        return out;
    }

private:
    unsigned acc_ = 0;
    int count_ = 0;
};

} // namespace

std::optional<std::string> B64DecodeString(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::string out(ForgivingDecoder::room(text.size()) + 2, '\0');
    ForgivingDecoder decoder;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    char* end = decoder.finish(decoder.feed(p, p + text.size(), out.data()));
    out.resize(std::size_t(end - out.data()));
    return out;
}

std::string B64EncodeBytes(const void* data, std::size_t length, int lineLength) {
    if (length == 0)
        return {};
    const auto* in = static_cast<const unsigned char*>(data);
    const auto* end = in + length;
    const std::size_t groups = (length + 2) / 3;
    const std::size_t groupsPerLine = lineLength >= 4 ? std::size_t(lineLength / 4) : 0;
    const std::size_t breaks = groupsPerLine ? (groups - 1) / groupsPerLine : 0;
    std::string text(groups * 4 + breaks * 2, '\0');
    char* out = text.data();

    const std::size_t fullGroups = length / 3;
    std::size_t done = 0;
    while (done < fullGroups) {
        std::size_t run = fullGroups - done;
        if (groupsPerLine) {
            const std::size_t inLine = done % groupsPerLine;
            if (done != 0 && inLine == 0) {
                *out++ = '\r';
                *out++ = '\n';
            }
            run = std::min(run, groupsPerLine - inLine);
        }
        encodeGroups(in, end, out, run);
        done += run;
    }
    if (const std::size_t rest = length % 3) {
        if (groupsPerLine && done != 0 && done % groupsPerLine == 0) {
            *out++ = '\r';
            *out++ = '\n';
        }
        encodeTail(in, rest, out);
    }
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
    std::vector<unsigned char> chunk(64 * 1024);
    std::vector<char> out(ForgivingDecoder::room(chunk.size()) + 2);
    ForgivingDecoder decoder;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
        if (got == 0)
            break;
        const std::size_t n =
            std::size_t(decoder.feed(chunk.data(), chunk.data() + got, out.data()) - out.data());
        if (std::fwrite(out.data(), 1, n, output) != n)
            return false;
    }
    const std::size_t n = std::size_t(decoder.finish(out.data()) - out.data());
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
