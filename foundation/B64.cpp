#include "B64.h"

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kInvalid = 0xFF;

// Two output characters for every 12-bit value: one table look-up per half group.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable()
    {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 0x3F];
        }
    }
};
constexpr PairTable kPairs;

struct DecodeTable {
    std::array<unsigned char, 256> values{};
    constexpr DecodeTable()
    {
        for (auto& v : values)
            v = kInvalid;
        for (int i = 0; i < 64; ++i)
            values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr DecodeTable kDecode;

inline void encodeFullGroup(const unsigned char* in, char* out)
{
    const unsigned v = (unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2];
    std::memcpy(out, &kPairs.chars[2 * (v >> 12)], 2);
    std::memcpy(out + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
}

// Encodes the last 1 or 2 bytes as two or three characters and padding.
inline void encodeTail(const unsigned char* in, std::size_t count, char* out)
{
    const unsigned v = (unsigned(in[0]) << 16) | (count > 1 ? unsigned(in[1]) << 8 : 0u);
    out[0] = kAlphabet[(v >> 18) & 0x3F];
    out[1] = kAlphabet[(v >> 12) & 0x3F];
    out[2] = count > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    out[3] = '=';
}

// Incremental forgiving decoder: feeds characters, emits bytes.
class ForgivingDecoder {
public:
    explicit ForgivingDecoder(std::string& out) : out_(out) {}

    void feed(const unsigned char* p, const unsigned char* end)
    {
        while (p < end) {
            if (count_ == 0) {
                // Fast path: whole groups of four alphabet characters.
                while (end - p >= 4) {
                    const unsigned a = kDecode.values[p[0]], b = kDecode.values[p[1]],
                                   c = kDecode.values[p[2]], d = kDecode.values[p[3]];
                    if ((a | b | c | d) & 0x80)
                        break;
                    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
                    const char bytes[3] = {char(v >> 16), char(v >> 8), char(v)};
                    out_.append(bytes, 3);
                    p += 4;
                }
                if (p == end)
                    break;
            }
            const unsigned value = kDecode.values[*p++];
            if (value == kInvalid)
                continue;
            acc_ = (acc_ << 6) | value;
            if (++count_ == 4) {
                const char bytes[3] = {char(acc_ >> 16), char(acc_ >> 8), char(acc_)};
                out_.append(bytes, 3);
                acc_ = 0;
                count_ = 0;
            }
        }
    }

    // A final group of k characters gives k - 1 bytes.
    void finish()
    {
        if (count_ >= 2) {
            const unsigned v = acc_ << (6 * (4 - count_));
            const char bytes[2] = {char(v >> 16), char(v >> 8)};
            out_.append(bytes, count_ - 1);
        }
        acc_ = 0;
        count_ = 0;
    }

private:
    std::string& out_;
    unsigned acc_ = 0;
    int count_ = 0;
};

} // namespace

std::optional<std::string> B64DecodeString(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::string out;
    out.reserve((text.size() + 3) / 4 * 3);
    ForgivingDecoder decoder(out);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    decoder.feed(p, p + text.size());
    decoder.finish();
    return out;
}

std::string B64EncodeBytes(const void* data, std::size_t length, int lineLength)
{
    if (length == 0)
        return {};
    const auto* in = static_cast<const unsigned char*>(data);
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
        for (std::size_t i = 0; i < run; ++i, in += 3, out += 4)
            encodeFullGroup(in, out);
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

std::optional<std::string> B64EncodeString(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    return B64EncodeBytes(bytes.data(), bytes.size(), kB64LineLength);
}

bool B64DecodeFile(std::FILE* input, std::FILE* output)
{
    if (!input || !output)
        return false;
    std::vector<unsigned char> chunk(64 * 1024);
    std::string out;
    ForgivingDecoder decoder(out);
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
        if (got == 0)
            break;
        decoder.feed(chunk.data(), chunk.data() + got);
        if (std::fwrite(out.data(), 1, out.size(), output) != out.size())
            return false;
        out.clear();
    }
    decoder.finish();
    if (std::fwrite(out.data(), 1, out.size(), output) != out.size())
        return false;
    return !std::ferror(input) && std::fflush(output) == 0;
}

bool B64EncodeFile(std::FILE* input, std::FILE* output, int lineSize)
{
    if (!input || !output)
        return false;
    const std::size_t groupsPerLine = lineSize >= 4 ? std::size_t(lineSize / 4) : 1;
    // Whole lines per chunk, so every chunk but the last ends at a line break.
    std::vector<unsigned char> chunk(groupsPerLine * 3 * std::max<std::size_t>(1, 48 * 1024 / (groupsPerLine * 3)));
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
