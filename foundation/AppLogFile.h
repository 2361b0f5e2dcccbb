#pragma once

#include "OutStream.h"

#include <fstream>
#include <memory>
#include <string>

// A dated log: prefix + "%Y%m%d" + ".txt" in the per-user state folder
// (PlatformPaths::StateDir), opened for appending, every line starting with
// the local time "%Y%m%d-%H:%M:%S: ". Until Open succeeds the lines go to the
// standard output. Texts are written as the caller passes them.
//
// The date in the name is the date of the opening. Several processes may
// append to the same file; each line is flushed as a whole.
class AppLogFile : public OutStream {
public:
    AppLogFile();
    ~AppLogFile() override;
    AppLogFile(const AppLogFile&) = delete;
    AppLogFile& operator=(const AppLogFile&) = delete;

    // Opens today's file for the prefix (one plain file name part, no
    // separators). On failure the stream keeps writing where it wrote before.
    bool Open(const std::string& prefix);

    void WritePrefix() override;

    // The current local time formatted with strftime.
    static std::string FormatNow(const std::string& format);

    // The file in use; empty while writing to the standard output.
    const std::string& FilePath() const { return m_path; }

private:
    std::unique_ptr<std::ofstream> m_file;
    std::string m_path;
};
