/*
 * Checks raw HTTP request bytes for the bridge. These checks cover where the header block ends,
 * whether its lines and field names are strict, whether it asks for a body or keep-alive, and
 * whether its host is loopback. They also read a target and its query. Header checks walk the
 * lines through ForEachHeaderLine, which stops at the first empty line, and match field names in
 * any case through FieldValue. Hosts pass only as localhost or as loopback addresses that
 * inet_pton accepts.
 */
#include "RequestRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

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

// Only space and tab count as blanks; a text of blanks alone gives an empty view.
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
    // Examples: "[::1]:8080" gives the name "[::1]" and the rest ":8080"; "localhost:80" gives
    // "localhost"; a "[" without "]" fails, and "a:b:c" fails because ":b:c" is no port.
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

// The header block of request, its closing empty line included; the whole request when it
// has none.
std::string_view HeadOf(std::string_view request) {
    const std::size_t length = HeadLength(request);
    return length == 0 ? request : request.substr(0, length);
}

// Calls visit with every non-empty line of the request's header block (after the request
// line, before the first empty line), without its line end.
template <typename Visit> void ForEachHeaderLine(std::string_view request, Visit visit) {
    // Lines are split at CR LF only, and the first CR LF passes over the request line; empty lines
    // yield nothing.
    const std::string_view head = request.substr(0, std::min(request.find("\r\n\r\n"), request.size()));
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const std::size_t lineEnd = std::min(head.find("\r\n", lineStart), head.size());
        if (lineEnd > lineStart)
            visit(head.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd < head.size() ? lineEnd : std::string_view::npos;
    }
}

// The length of the scheme that starts target (a letter, then letters, digits, "+", "-" and
// ".", up to a colon), 0 when it starts with none.
std::size_t SchemeLength(std::string_view target) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (target.empty() || !isLetter(target.front()))
        return 0;
    const std::size_t end =
        target.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    return end != std::string_view::npos && target[end] == ':' ? end : 0;
}

bool IsTokenChar(char c) {
    return IsAsciiAlnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// True when every CR is followed by a line feed and every line feed follows a CR.
bool EndsEveryLineInCrLf(std::string_view head) {
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n'))
            return false;
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r'))
            return false;
    }
    return true;
}

// The value of a header line named name (in any case), blanks around it removed; nothing for
// a line of another name.
std::optional<std::string_view> FieldValue(std::string_view line, std::string_view name) {
    const std::size_t colon = line.find(':');
    // The name must match the whole text before the colon, so "Host :" does not match "host".
    if (colon == std::string_view::npos || !EqualsIgnoreCase(line.substr(0, colon), name))
        return std::nullopt;
    return TrimBlanks(line.substr(colon + 1));
}

} // namespace

std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos || name.empty())
        return std::nullopt;
    std::optional<std::string_view> value;
    std::string_view rest = target.substr(question + 1);
    // Trace of "/x?id=&id=a=b&id": the empty value is skipped, "a=b" yields "a", and "id" without
    // "=" is skipped, so the result is "a".
    while (!rest.empty()) {
        const std::size_t amp = std::min(rest.find('&'), rest.size());
        const std::string_view item = rest.substr(0, amp);
        // Removing one past the "&", but never past the end, ends the loop after the last item.
        rest.remove_prefix(std::min(amp + 1, rest.size()));
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || item.substr(0, equals) != name)
            continue;
        const std::string_view piece = item.substr(equals + 1);
        const std::string_view second = piece.substr(0, std::min(piece.find('='), piece.size()));
        if (!second.empty())
            value = second;
    }
    return value;
}

std::size_t HeadLength(std::string_view received) {
    // Example: in "GET / HTTP/1.1\r\n\r\n" the feed at 15 is followed by CR LF, giving 18, the
    // whole text; in "a\n\n" the feed at 1 is followed by a feed, giving 3.
    for (std::size_t feed = received.find('\n'); feed != std::string_view::npos;
         feed = received.find('\n', feed + 1)) {
        const std::string_view next = received.substr(feed + 1, 2);
        if (!next.empty() && next.front() == '\n')
            return feed + 2;
        if (next == "\r\n")
            return feed + 3;
    }
    return 0;
}

bool IsHeadWellFormed(std::string_view request) {
    const std::string_view head = HeadOf(request);
    if (!EndsEveryLineInCrLf(head))
        return false;
    bool sound = true;
    ForEachHeaderLine(head, [&sound](std::string_view line) {
        const std::size_t colon = line.find(':');
        // A blank before the colon fails here, since a blank is no token character.
        sound = sound && colon != std::string_view::npos && colon > 0 &&
                std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar);
    });
    return sound;
}

bool DeclaresBody(std::string_view request) {
    bool declares = false;
    ForEachHeaderLine(HeadOf(request), [&declares](std::string_view line) {
        // Only the presence of the line counts; an empty value declares a body too.
        declares = declares || FieldValue(line, "content-length") || FieldValue(line, "transfer-encoding");
    });
    return declares;
}

bool IsHostAcceptable(std::string_view request) {
    std::optional<std::string_view> found;
    bool twice = false;
    // The whole request is passed here; ForEachHeaderLine stops at the first empty line itself.
    ForEachHeaderLine(request, [&found, &twice](std::string_view line) {
        const auto value = FieldValue(line, "host");
        if (!value)
            return;
        // Two Host lines: which one a proxy or the browser meant is unknown.
        twice = twice || found.has_value();
        found = value;
    });
    return !twice && (!found || IsLoopbackHost(*found));
}

bool KeepsAlive(std::string_view request) {
    bool keepAlive = false;
    bool close = false;
    ForEachHeaderLine(request, [&keepAlive, &close](std::string_view line) {
        const auto value = FieldValue(line, "connection");
        if (!value)
            return;
        std::string_view options = *value;
        while (!options.empty()) {
            const std::size_t comma = std::min(options.find(','), options.size());
            const std::string_view option = TrimBlanks(options.substr(0, comma));
            keepAlive = keepAlive || EqualsIgnoreCase(option, "keep-alive");
            // Example: "Connection: keep-alive, Close" sets both, and close wins, giving false.
            close = close || EqualsIgnoreCase(option, "close");
            options.remove_prefix(std::min(comma + 1, options.size()));
        }
    });
    return keepAlive && !close;
}

std::optional<std::string_view> RoutedTarget(std::string_view target) {
    const std::size_t schemeEnd = SchemeLength(target);
    if (schemeEnd == 0)
        return target;
    std::string_view rest = target.substr(schemeEnd + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    if (!IsLoopbackHost(rest.substr(0, authorityEnd)))
        return std::nullopt;
    rest.remove_prefix(authorityEnd);
    return rest.empty() ? std::string_view("/") : rest;
}

bool IsLoopbackHost(std::string_view host) {
    // The checks below read C strings: a NUL would cut "127.0.0.1\0.evil" short.
    if (!std::all_of(host.begin(), host.end(), [](char c) { return c > ' ' && c < 0x7F; }))
        return false;
    std::string_view name;
    if (!SplitHostPort(host, name) || name.empty())
        return false;
    if (EqualsIgnoreCase(name, "localhost"))
        return true;
    if (name.front() == '[') {
        // SplitHostPort leaves a bracketed name ending in "]", so this is the text between the
        // brackets; "[]" gives an empty text that inet_pton refuses.
        const std::string inner(name.substr(1, name.size() - 2));
        in6_addr v6{};
        return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    const std::string text(name);
    in_addr v4{};
    return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

IdList CheckDocumentIdList(std::string_view ids) {
    std::size_t count = 0;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i <= ids.size();) {
        const bool atEnd = i == ids.size();
        // A separator is one "|" or the three bytes "%7C" in that case only; a lower-case "%7c"
        // falls to the character check and is refused.
        const std::size_t separator = atEnd ? 0 : ids[i] == '|' ? 1 : ids.substr(i, 3) == "%7C" ? 3 : 0;
        if (atEnd || separator > 0) {
            // Empty pieces are not counted: "a||b%7Cc" counts 3.
            count += i > pieceStart ? 1 : 0;
            if (atEnd)
                break;
            i += separator;
            pieceStart = i;
        } else if (!IsAsciiAlnum(ids[i])) {
            return IdList::Invalid;
        } else {
            ++i;
        }
    }
    if (count == 0)
        return IdList::Invalid;
    // The bounds are checked only after the whole scan, so a bad character anywhere gives Invalid
    // even in an over-long list; the byte bound counts separators too.
    return count > kMaxIdsPerCall || ids.size() > kMaxIdListBytes ? IdList::TooLong : IdList::Valid;
}

bool IsJsIdentifier(std::string_view name) {
    // A leading "$" or "_" is allowed; only a leading digit is refused.
    if (name.empty() || name.size() > 64 || (name.front() >= '0' && name.front() <= '9'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsAsciiAlnum(c) || c == '_' || c == '$'; });
}

} // namespace RequestRules
