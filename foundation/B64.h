#pragma once
// Base64 (standard alphabet, "=" padding) between bytes and text.
//
// The decoder is forgiving: every character outside the 64-letter alphabet is skipped ("=", white space and
// line breaks included), a final group of k characters gives k - 1 bytes, and a single final character gives
// nothing. The encoder pads the last group with "=" and can break lines with CR LF.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The 64 letters of standard Base64, in the order of their values.
inline constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Line length (in characters) used for Base64 bodies of stored messages.
inline constexpr int kB64LineLength = 72;

// Decodes text forgivingly. An empty text gives no result; otherwise the decoded bytes (possibly none).
std::optional<std::string> B64DecodeString(std::string_view text);

// Encodes bytes; a CR LF follows every lineLength characters (lineLength 0: one line). lineLength is rounded
// down to a multiple of 4. The text never ends with a line break.
std::string B64EncodeBytes(const void* data, std::size_t length, int lineLength = kB64LineLength);

// Encodes a byte text with line breaks every 72 characters; an empty text gives no result.
std::optional<std::string> B64EncodeString(std::string_view bytes);

// Stream forms: decode by the rules of B64DecodeString until the end of the input; encode with a CR LF after
// every lineSize characters and after the last group. Both return false when reading or writing fails.
bool B64DecodeFile(std::FILE* input, std::FILE* output);
bool B64EncodeFile(std::FILE* input, std::FILE* output, int lineSize);
