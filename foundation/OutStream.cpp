/*
 * The stream never owns its buffer; the default one shares std::cout's buffer, so both outputs mix
 * in one stream, and EndLine flushes each line.
 */
#include "OutStream.h"

#include <iostream>

OutStream::OutStream() : std::ostream(std::cout.rdbuf()) {}

OutStream::OutStream(std::streambuf* buffer) : std::ostream(buffer) {}

OutStream::~OutStream() = default;

void OutStream::Write(const char* data, std::streamsize count) {
    write(data, count);
}

void OutStream::EndLine() {
    put('\n');
    flush();
}

void OutStream::WritePrefix() {
    *this << "PRINT: ";
}
