#pragma once
// Base64 (standard alphabet, "=" padding) between bytes and text.
//
// The decoder is forgiving: every character outside the 64-letter alphabet is skipped (white space and line
// breaks included). "=" ends a group of two or three letters, which gives one or two bytes, so padded texts
// joined one after the other decode as each would alone; anywhere else "=" is skipped like any other
// character. A final group of k letters gives k - 1 bytes, and a single final letter gives nothing. The
// encoder pads the last group with "=" and can break lines with CR LF.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The 64 letters of standard Base64, in the order of their values.
inline constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Line length (in characters) used for Base64 bodies of stored messages.
inline constexpr int kB64LineLength = 72;

// Which characters the decoder reads as letters.
enum class B64Letters {
    Alphabet,   // the 64 letters only
    HighBitToo, // also each letter with bit 7 set (the code plus 0x80), as the letter
};

// The forgiving decoder over text that arrives in pieces of any size, writing straight into memory the
// caller sized: Room(n) bytes for a Feed of n units, and two for Finish. Units are bytes or UTF-16 code
// units (a unit above 0xFF is never a letter). Letters split between pieces join as if the text came whole.
class B64Decoder {
public:
    explicit B64Decoder(B64Letters letters = B64Letters::Alphabet);

    static std::size_t Room(std::size_t units) { return (units + 3) / 4 * 3 + 2; }

    // Decodes whole groups; a group begun at the end of the piece waits for the next piece or Finish.
    // Returns the end of what it wrote.
    char* Feed(const char* text, std::size_t size, char* out);
    char* Feed(const char16_t* text, std::size_t size, char* out);
    // Writes what the last group gives; the decoder then starts a new text.
    char* Finish(char* out);

private:
    template <class Unit> char* FeedUnits(const Unit* p, const Unit* end, char* out);
    char* EndGroup(char* out);

    const unsigned char* m_values;
    unsigned m_bits = 0;
    int m_letters = 0; // letters of the group begun
};

// Decodes text forgivingly. An empty text gives no result; otherwise the decoded bytes (possibly none).
std::optional<std::string> B64DecodeString(std::string_view text);
// The same into out, whose memory is reused: a caller that decodes large texts
// again and again keeps one string and so spares a fresh allocation (and its
// page faults) per call. False, and out empty, for an empty text.
bool B64DecodeString(std::string_view text, std::string& out);

// Encodes bytes; a CR LF follows every lineLength characters (lineLength 0: one line). lineLength is rounded
// down to a multiple of 4. The text never ends with a line break.
std::string B64EncodeBytes(const void* data, std::size_t length, int lineLength = kB64LineLength);

// Builds the Base64 text of bytes that arrive in pieces of any size, writing straight into memory the caller
// sized: the text is that of B64EncodeBytes over all the bytes at once (CR LF after every lineLength
// characters, rounded down to a multiple of 4; 0: one line; no break at the end). AppendLength and
// FinishLength give the exact number of units the next call writes, so the caller can size its text once
// (TextLength for a known total). Units are bytes or UTF-16 code units.
class B64LineEncoder {
public:
    explicit B64LineEncoder(int lineLength = kB64LineLength);

    static std::size_t TextLength(std::size_t bytes, int lineLength = kB64LineLength);

    std::size_t AppendLength(std::size_t size) const;
    // Encodes whole groups; the 1 or 2 bytes left over wait for the next piece or Finish. Returns the end.
    char* Append(const void* data, std::size_t size, char* out);
    char16_t* Append(const void* data, std::size_t size, char16_t* out);

    std::size_t FinishLength() const;
    // Pads and writes the bytes left over; the encoder then starts a new text.
    char* Finish(char* out);
    char16_t* Finish(char16_t* out);

private:
    template <class Unit> Unit* AppendUnits(const unsigned char* data, std::size_t size, Unit* out);
    template <class Unit> Unit* FinishUnits(Unit* out);
    template <class Unit>
    Unit* Groups(const unsigned char*& in, const unsigned char* end, std::size_t groups, Unit* out);

    std::size_t m_groupsPerLine; // 0: one line
    std::size_t m_column = 0;    // groups in the current line
    unsigned char m_carry[3] = {};
    std::size_t m_carrySize = 0;
};

// Encodes a byte text with line breaks every 72 characters; an empty text gives no result.
std::optional<std::string> B64EncodeString(std::string_view bytes);

// Stream forms: decode by the rules of B64DecodeString until the end of the input; encode with a CR LF after
// every lineSize characters and after the last group. Both return false when reading or writing fails.
bool B64DecodeFile(std::FILE* input, std::FILE* output);
bool B64EncodeFile(std::FILE* input, std::FILE* output, int lineSize);
