/*
 * Appends timestamped log lines to a named file in a configurable folder. WriteEntry, holding the
 * same lock that SetLogFolder takes, checks the file name, creates the folder, opens the file for
 * appending without following a symbolic link, and writes one line built by BuildLine as UTF-16
 * little-endian bytes in a single whole append.
 */
#include "Log.h"

#include "AppendWhole.h"
#include "TimeText.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <system_error>

namespace {

// Each byte becomes one code unit, which is exact only for ASCII input such as the formatted time
// and digits.
std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return Widen(FormatTimeC(local, "%a, %d %b %Y %H:%M:%S"));
}

// Only a plain ASCII file name may be given: no separator, no "..", no NUL.
bool ToPlainFileName(std::u16string_view fileName, std::string& out) {
    // A name is refused on NUL, any non-ASCII unit or '/'; each other unit is kept as one byte.
    for (char16_t unit : fileName) {
        if (unit == 0 || unit >= 0x80 || unit == u'/')
            return false;
        out.push_back(static_cast<char>(unit));
    }
    return out != "." && out != "..";
}

std::u16string BuildLine(std::u16string_view text, const char16_t* function, int code) {
    const std::u16string head = LocalTimeText() + u" - ";
    std::u16string tail = u".\t[";
    if (function) {
        tail += function;
        tail += u"]\t[";
    }
    tail += Widen(std::to_string(code)) + u"]\n";

    // room is what kMaxLineUnits leaves for the text after head and tail, zero when they already
    // fill it; with a limit of 100, a head of 28 and a tail of 20, at most 52 units of text are
    // kept.
    std::size_t room =
        CLog::kMaxLineUnits > head.size() + tail.size() ? CLog::kMaxLineUnits - head.size() - tail.size() : 0;
    if (text.size() > room) {
        // Never keep half of a surrogate pair.
        if (room > 0 && text[room - 1] >= 0xD800 && text[room - 1] <= 0xDBFF)
            --room;
        text = text.substr(0, room);
    }
    return head + std::u16string(text) + tail;
}

} // namespace

void CLog::SetLogFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(m_csLog);
    m_folder = folder;
}

bool CLog::WriteEntry(std::u16string_view fileName, std::u16string_view text, const char16_t* function,
                      int code) {
    std::lock_guard lock(m_csLog);
    std::string name;
    if (fileName.empty() || text.empty() || m_folder.empty() || !ToPlainFileName(fileName, name))
        return false;

    std::error_code ignored;
    // A failure here is ignored; open then fails and the entry returns false.
    std::filesystem::create_directories(m_folder, ignored);
    const std::filesystem::path path = m_folder / name;
    // O_NOFOLLOW refuses a symbolic link as the final name, and the 0600 mode applies only when
    // the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;

    std::string bytes;
    // Low byte first: each UTF-16 unit is written little-endian, two bytes per unit.
    for (char16_t unit : BuildLine(text, function, code)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    // A line is added whole or not at all (a full disk leaves no half line).
    const bool written = AppendWhole(fd, bytes, false) == 0;
    // The descriptor is closed even after a failed write; either failure makes the result false.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}
