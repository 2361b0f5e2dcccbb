#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

// Appends one UTF-16LE line per entry to a log file in a folder chosen by the owner
// (the per-user state folder). Entries from several threads are serialised.
class CLog {
public:
    // A line never grows beyond this many UTF-16 code units; longer texts are cut.
    static constexpr std::size_t kMaxLineUnits = 1024;

    CLog() = default;
    virtual ~CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Folder that receives the log files; made on the first entry when missing.
    void SetLogFolder(const std::filesystem::path& folder);

    // Appends "<local time> - <text>.\t[<function>]\t[<code>]\n" (without the function
    // part when function is null). False for an empty file name or text, a file name
    // that is not a plain name, no log folder, or a failed open or write.
    bool WriteEntry(std::u16string_view fileName, std::u16string_view text, const char16_t* function,
                    int code);

private:
    std::mutex m_csLog;
    std::filesystem::path m_folder;
};
