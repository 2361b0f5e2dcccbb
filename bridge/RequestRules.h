#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Pure checks and splitting rules of the local HTTP bridge. They read raw request
// bytes only; nothing here percent-decodes.
namespace RequestRules {

// Parameters of the query after the first "?" of target: items split at "&", each item
// at "="; items with an empty name or value, or without "=", are ignored; a later item
// replaces an earlier one of the same name; pieces after the second are ignored.
std::map<std::string, std::string> ParseQuery(const std::string& target);

// The value of the request's only Host header line (name in any case, blanks around
// the value removed). Nothing when there is none or more than one.
std::optional<std::string_view> FindHostHeader(std::string_view request);

// True for "localhost", a 127.0.0.0/8 address or the IPv6 loopback in brackets,
// each with or without ":port".
bool IsLoopbackHost(std::string_view host);

// True when ids, split at "|" and "%7C", holds at least one non-empty piece and
// every non-empty piece is ASCII letters and digits only.
bool IsDocumentIdList(std::string_view ids);

// True for a JavaScript identifier of at most 64 characters: ASCII letters, digits,
// "_" and "$", not starting with a digit.
bool IsJsIdentifier(std::string_view name);

} // namespace RequestRules
