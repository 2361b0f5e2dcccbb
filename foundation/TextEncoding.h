#pragma once
// Encodings of text files, told by the byte-order mark at the start of the file. Stored as an int.
enum class TextEncoding : int {
    Ansi = 0,              // no mark; bytes in the code page
    Utf16BigEndian = 1,    // FE FF
    Utf16LittleEndian = 2, // FF FE
    Utf8 = 3,              // EF BB BF
};
