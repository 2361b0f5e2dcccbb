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

// False when a header line of the request is folded onto the one before it (starts with a
// blank or tab) or has a blank or tab before its colon: such lines are read differently by
// different programs, so the whole request is refused.
bool IsHeadWellFormed(std::string_view request);

// True when the request may be answered by its Host: it has no Host header line at all
// (HTTP/1.0 clients send none; a browser always sends one, so a page of another site
// cannot leave it out), or exactly one whose value is a loopback host. Header names
// are matched in any case; blanks around the value are removed.
bool IsHostAcceptable(std::string_view request);

// True when a Connection header line (its name in any case) lists the option "keep-alive"
// in any case, among other options separated by commas or alone.
bool AsksKeepAlive(std::string_view request);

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
