#pragma once

#include <map>
#include <string>
#include <vector>

// One query parameter, exactly as written in the URL (nothing is decoded or encoded).
struct UrlQueryParam {
    std::string name;
    std::string value;
};

// A narrow URL split into its base (the text before the last "?") and an ordered
// list of query parameters, and put back together. The folder-mode reader uses it
// to set "count" and "start" in the view-address pattern.
class UrlQuery {
public:
    // Forgets any earlier URL, stores the text and parses it. A URL without "?"
    // gives false and keeps the whole text as its base, so rebuilding it loses nothing.
    bool SetUrl(const std::string& url);

    // Sets an existing parameter's value, or appends a new parameter.
    void SetParam(const std::string& name, const std::string& value);
    // Sets the value only when the parameter exists.
    void SetExistingParam(const std::string& name, const std::string& value);
    // The value, or the empty text when there is no such parameter.
    std::string GetParam(const std::string& name) const;
    void RemoveParam(const std::string& name);

    // base, "?", and the parameters in order ("name=value", or "name" for an empty value) joined by "&".
    std::string ToString() const;
    std::string BuildQuery() const;

    const std::string& Base() const { return base; }

private:
    bool Parse();
    void ParseQuery();
    void AddParamTokens(const std::vector<std::string>& tokens);

    std::string base;
    std::string text;
    std::vector<UrlQueryParam> params;
    std::map<std::string, std::size_t> index;
};
