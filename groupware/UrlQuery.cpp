/*
 * Splits a URL at its last "?" into a base and an ordered list of parameters, with index mapping
 * each name to its position, and puts the URL back together. For example, "a/b?OpenView&count=10"
 * gives the base "a/b" and the parameters OpenView (empty) and count=10, and ToString rebuilds the
 * same text.
 */
#include "UrlQuery.h"

#include "FormatHelpers.h"

bool UrlQuery::SetUrl(const std::string& url) {
    base.clear();
    params.clear();
    index.clear();
    text = url;
    return Parse();
}

// After this, text holds only the query part, not the URL.
bool UrlQuery::Parse() {
    const std::size_t mark = text.rfind('?');
    if (mark == std::string::npos) {
        base = text;
        return false;
    }
    base = text.substr(0, mark);
    // The extra "?" ends the last name=value pair of the walk below.
    text = text.substr(mark + 1) + "?";
    ParseQuery();
    return true;
}

// A "=" with nothing before it is dropped, so "=5&" gives a parameter named "5" with no value.
// Tokens after the second are ignored: "a=b=c" gives a=b.
void UrlQuery::ParseQuery() {
    std::vector<std::string> tokens;
    std::string token;
    for (char c : text) {
        if (c == '&' || c == '?') {
            tokens.push_back(token);
            AddParamTokens(tokens);
            tokens.clear();
            token.clear();
        } else if (c == '=') {
            if (!token.empty()) {
                tokens.push_back(token);
                token.clear();
            }
        } else {
            token += c;
        }
    }
}

// Pieces with an empty name, such as the one between "&&", are skipped.
void UrlQuery::AddParamTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty() || tokens.front().empty())
        return;
    SetParam(tokens[0], tokens.size() > 1 ? tokens[1] : std::string());
}

// For a repeated name the later value wins, and the parameter keeps the position where it first
// appeared.
void UrlQuery::SetParam(const std::string& name, const std::string& value) {
    const auto found = index.find(name);
    if (found != index.end()) {
        params[found->second].value = value;
        return;
    }
    index.emplace(name, params.size());
    params.push_back({name, value});
}

void UrlQuery::SetExistingParam(const std::string& name, const std::string& value) {
    const auto found = index.find(name);
    if (found != index.end())
        params[found->second].value = value;
}

std::string UrlQuery::GetParam(const std::string& name) const {
    const auto found = index.find(name);
    return found == index.end() ? std::string() : params[found->second].value;
}

// Positions after the erased one move down by one, so index must be shifted with them.
void UrlQuery::RemoveParam(const std::string& name) {
    const auto found = index.find(name);
    if (found == index.end())
        return;
    const std::size_t place = found->second;
    params.erase(params.begin() + static_cast<std::ptrdiff_t>(place));
    index.erase(found);
    for (auto& entry : index) {
        if (entry.second > place)
            --entry.second;
    }
}

// An empty value is written as the bare name, so "name=" comes back as "name". The trailing "&" is
// removed.
std::string UrlQuery::BuildQuery() const {
    std::string query;
    for (const UrlQueryParam& param : params)
        query += param.value.empty() ? FormatString("%s&", param.name)
                                     : FormatString("%s=%s&", param.name, param.value);
    if (!query.empty())
        query.pop_back();
    return query;
}

// A URL without parameters comes back as the base followed by "?".
std::string UrlQuery::ToString() const {
    return FormatString("%s?%s", base, BuildQuery());
}
