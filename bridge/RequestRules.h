#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Pure checks and splitting rules of the local HTTP bridge. They read raw request
// bytes only; nothing here percent-decodes.
namespace RequestRules {

// The value of the parameter name in the query after the first "?" of target: items split
// at "&", each item at "="; items with an empty name or value, or without "=", are ignored;
// a later item replaces an earlier one of the same name; pieces after the second are
// ignored. Nothing when no item sets the name. The query is scanned in place: the result
// points into target and nothing is allocated, whatever the query holds.
std::optional<std::string_view> QueryValue(std::string_view target, std::string_view name);

// The length of the header block at the start of received, its closing empty line
// included; 0 while it is incomplete. A line feed followed by an empty line ends it, whether
// the lines end in CR LF or in a bare line feed: a request with bare line feeds ends too, and
// IsHeadWellFormed refuses it.
std::size_t HeadLength(std::string_view received);

// False unless every line of the header block ends in CR LF (no bare CR or bare line feed
// anywhere in it) and every header line is a field name of token characters directly followed
// by its colon. A folded line, a line without a colon, an empty name or a blank before the
// colon are read differently by different programs, so the whole request is refused.
bool IsHeadWellFormed(std::string_view request);

// True when a header line (its name in any case) announces a body: Content-Length or
// Transfer-Encoding. No request of the bridge has one, and its body must never be read as the
// next request.
bool DeclaresBody(std::string_view request);

// True when the request may be answered by its Host: it has no Host header line at all
// (HTTP/1.0 clients send none; a browser always sends one, so a page of another site
// cannot leave it out), or exactly one whose value is a loopback host. Header names
// are matched in any case; blanks around the value are removed.
bool IsHostAcceptable(std::string_view request);

// True when the connection may stay open after this request's reply: a Connection header line
// (its name in any case) lists the option "keep-alive" in any case, alone or among other options
// separated by commas, and no Connection line lists "close" (which wins). Decided anew for every
// request, whatever the requests before it asked, and the same for HTTP/1.0 and HTTP/1.1: a client
// that does not ask has its connection closed.
bool KeepsAlive(std::string_view request);

// The request target as the routing reads it. A target without a scheme (origin-form,
// "/path?query") is returned as it is. An absolute-form target ("http://host:port/path?query", any
// scheme) names its host in its authority, which takes the Host header's place: the target is
// returned without scheme and authority ("/" when nothing follows them) when that authority passes
// IsLoopbackHost, and refused (nothing) otherwise, also when it has no authority at all.
std::optional<std::string_view> RoutedTarget(std::string_view target);

// True for "localhost", a 127.0.0.0/8 address or the IPv6 loopback in brackets,
// each with or without ":port". Any byte outside printable ASCII refuses the host.
bool IsLoopbackHost(std::string_view host);

// The most ids one call may hand over, and the longest id list it may send.
inline constexpr std::size_t kMaxIdsPerCall = 1000;
inline constexpr std::size_t kMaxIdListBytes = 64 * 1024;

enum class IdList { Valid, Invalid, TooLong };
// Valid when ids, split at "|" and "%7C", holds at least one non-empty piece, every
// non-empty piece is ASCII letters and digits only, and it holds at most kMaxIdsPerCall
// pieces in at most kMaxIdListBytes; TooLong when only the bounds are exceeded.
IdList CheckDocumentIdList(std::string_view ids);

// True for a JavaScript identifier of at most 64 characters: ASCII letters, digits,
// "_" and "$", not starting with a digit.
bool IsJsIdentifier(std::string_view name);

} // namespace RequestRules
