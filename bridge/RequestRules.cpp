#include "RequestRules.h"

#include "SplitByAnyOf.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace RequestRules {
namespace {

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool IsPort(std::string_view port) {
    return !port.empty() && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "name:port" (or "[v6]:port") into the name and whether the port part is sound.
bool SplitHostPort(std::string_view host, std::string_view& name) {
    std::size_t end = host.size();
    if (!host.empty() && host.front() == '[') {
        end = host.find(']');
        if (end == std::string_view::npos)
            return false;
        ++end;
    } else {
        end = std::min(host.find(':'), host.size());
    }
    name = host.substr(0, end);
    const std::string_view rest = host.substr(end);
    return rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)));
}

} // namespace

std::map<std::string, std::string> ParseQuery(const std::string& target) {
    std::map<std::string, std::string> parameters;
    const std::size_t question = target.find('?');
    if (question == std::string::npos)
        return parameters;
    for (const std::string& item : SplitByAnyOf(target.substr(question + 1), "&")) {
        if (item.empty())
            continue;
        const std::vector<std::string> pieces = SplitByAnyOf(item, "=");
        if (pieces.size() >= 2 && !pieces[0].empty() && !pieces[1].empty())
            parameters[pieces[0]] = pieces[1];
    }
    return parameters;
}

std::optional<std::string_view> FindHostHeader(std::string_view request) {
    const std::size_t headEnd = std::min(request.find("\r\n\r\n"), request.size());
    std::string_view head = request.substr(0, headEnd);
    std::optional<std::string_view> found;
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const std::size_t lineEnd = std::min(head.find("\r\n", lineStart), head.size());
        const std::string_view line = head.substr(lineStart, lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsIgnoreCase(line.substr(0, colon), "host")) {
            if (found)
                return std::nullopt;
            found = TrimBlanks(line.substr(colon + 1));
        }
        lineStart = lineEnd < head.size() ? lineEnd : std::string_view::npos;
    }
    return found;
}

bool IsLoopbackHost(std::string_view host) {
    std::string_view name;
    if (!SplitHostPort(host, name) || name.empty())
        return false;
    if (EqualsIgnoreCase(name, "localhost"))
        return true;
    if (name.front() == '[') {
        const std::string inner(name.substr(1, name.size() - 2));
        in6_addr v6{};
        return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    const std::string text(name);
    in_addr v4{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool IsDocumentIdList(std::string_view ids) {
    bool anyId = false;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i <= ids.size();) {
        const bool atEnd = i == ids.size();
        const std::size_t separator = atEnd ? 0 : ids[i] == '|' ? 1 : ids.substr(i, 3) == "%7C" ? 3 : 0;
        if (atEnd || separator > 0) {
            anyId = anyId || i > pieceStart;
            if (atEnd)
                break;
            i += separator;
            pieceStart = i;
        } else if (!IsAsciiAlnum(ids[i])) {
            return false;
        } else {
            ++i;
        }
    }
    return anyId;
}

bool IsJsIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64 || (name.front() >= '0' && name.front() <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '$'; });
}

} // namespace RequestRules
