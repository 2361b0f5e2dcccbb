#pragma once

#include <ostream>

// A narrow output stream with a line protocol: a prefix, the items, a line
// end. By itself it writes to the standard output with the prefix "PRINT: ".
class OutStream : public std::ostream {
public:
    OutStream();
    explicit OutStream(std::streambuf* buffer);
    ~OutStream() override;

    virtual void Write(const char* data, std::streamsize count);
    // Puts '\n' and flushes.
    virtual void EndLine();
    virtual void WritePrefix();

    // One line: the prefix, each item as operator<< formats it (no separator
    // added), the line end.
    template <class... Items> void WriteLine(const Items&... items) {
        WritePrefix();
        ((*this << items), ...);
        EndLine();
    }
};
