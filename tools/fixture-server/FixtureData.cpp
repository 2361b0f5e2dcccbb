/*
 * Loads a fixture folder into a GroupwareFixture server. Each sub-folder of documents becomes a
 * document read from meta.txt, body.html, an optional header.html, images, attachments and
 * numbered frames. folders.txt then groups document ids into folders, and the files of resources
 * are served under /resources/. Documents must load before folders, because each folder line is
 * checked against the documents already read. The first failure stops the load with its message in
 * the result's error, but anything already added to the server stays there.
 */
#include "FixtureData.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Returns false when the file cannot be opened or a read fails badly; an empty file gives true
// with out empty.
bool readFile(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Strips spaces, tabs, CR and LF at both ends, so "  a b \r" becomes "a b"; text that is all blank
// gives an empty string.
std::string trim(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Every piece is trimmed, and empty text gives no pieces. "a||b" yields an empty middle piece,
// while "a|b|" yields just two pieces.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, separator))
        pieces.push_back(trim(piece));
    return pieces;
}

// Only letters and digits are allowed, so a folder named "doc-1" is refused as a document id.
bool isDocumentId(const std::string& id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string contentTypeOf(const fs::path& file) {
    static const std::map<std::string, std::string> types = {{".png", "image/png"},
                                                             {".gif", "image/gif"},
                                                             {".jpg", "image/jpeg"},
                                                             {".jpeg", "image/jpeg"},
                                                             {".txt", "text/plain; charset=utf-8"},
                                                             {".csv", "text/csv; charset=utf-8"},
                                                             {".pdf", "application/pdf"},
                                                             {".html", "text/html; charset=utf-8"}};
    // The extension is lowercased first, so "Photo.JPG" maps to image/jpeg; an unknown or missing
    // extension falls back to application/octet-stream.
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Regular files of a sub-folder, by name; a missing sub-folder has none.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    // Listing errors go into error instead of throwing, so an unreadable folder just yields fewer
    // or no files.
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Sorting gives items a stable order whatever order the directory lists them in.
    std::sort(files.begin(), files.end());
    return files;
}

bool loadFiles(const fs::path& folder, std::vector<GroupwareFixture::FileItem>& items) {
    for (const auto& file : filesIn(folder)) {
        GroupwareFixture::FileItem item{file.filename().string(), {}, contentTypeOf(file)};
        // Stops at the first unreadable file; items already pushed stay in the vector.
        if (!readFile(file, item.bytes))
            return false;
        items.push_back(std::move(item));
    }
    return true;
}

bool loadMeta(const fs::path& file, GroupwareFixture::Doc& doc) {
    std::string text;
    if (!readFile(file, text))
        return false;
    for (const auto& line : split(text, '\n')) {
        // A line splits at its first '=', so "title=A=B" sets the title to "A=B". Lines without
        // '=' and unknown keys are skipped, and a repeated key keeps its last value.
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "title")
            doc.title = value;
        else if (key == "from")
            doc.from = value;
        else if (key == "to")
            doc.to = value;
        else if (key == "date")
            doc.date = value;
    }
    // A missing meta file or a missing title both fail the document.
    return !doc.title.empty();
}

std::string loadDocument(const fs::path& folder, GroupwareFixture::Doc& doc) {
    doc.unid = folder.filename().string();
    if (!isDocumentId(doc.unid))
        return "not a document id: " + doc.unid;
    if (!loadMeta(folder / "meta.txt", doc))
        return "meta.txt without a title in " + folder.string();
    if (!readFile(folder / "body.html", doc.bodyHtml))
        return "cannot read " + (folder / "body.html").string();
    if (fs::exists(folder / "header.html") && !readFile(folder / "header.html", doc.headerHtml))
        return "cannot read " + (folder / "header.html").string();
    if (!loadFiles(folder / "images", doc.images) || !loadFiles(folder / "attachments", doc.attachments))
        return "cannot read the files of " + folder.string();
    // Frames are read as 1.html, 2.html and so on until the first missing number; with 1, 2 and 4
    // present, only two frames load.
    for (int n = 1; fs::exists(folder / "frames" / (std::to_string(n) + ".html")); ++n) {
        std::string frame;
        if (!readFile(folder / "frames" / (std::to_string(n) + ".html"), frame))
            return "cannot read the frames of " + folder.string();
        doc.frames.push_back(std::move(frame));
    }
    return {};
}

std::string loadFolders(const fs::path& file, const std::map<std::string, GroupwareFixture::Doc>& docs,
                        GroupwareFixture& server) {
    std::string text;
    // A missing folders.txt means no folders, not an error.
    if (!fs::exists(file))
        return {};
    if (!readFile(file, text))
        return "cannot read " + file.string();
    int lineNumber = 0;
    for (const auto& line : split(text, '\n')) {
        // The count includes blank and comment lines, so reported numbers match the file's own
        // lines.
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const auto fields = split(line, '|');
        if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
            return "folders.txt line " + std::to_string(lineNumber) + ": expected path|name|ids";
        // Fields are path|name|ids. For example, "/inbox|Inbox|a1,b2" gives a folder named Inbox
        // at /inbox with two entries, each with the body.html byte count as its size. An empty id
        // such as in "a1,,b2" fails as an unknown document.
        GroupwareFixture::Folder folder{fields[1], {}, fields[0]};
        for (const auto& id : fields.size() > 2 ? split(fields[2], ',') : std::vector<std::string>{}) {
            const auto doc = docs.find(id);
            if (doc == docs.end())
                return "folders.txt line " + std::to_string(lineNumber) + ": unknown document " + id;
            folder.entries.push_back({id, doc->second.title, std::to_string(doc->second.bodyHtml.size())});
        }
        server.addFolder(std::move(folder));
    }
    return {};
}

} // namespace

FixtureDataResult loadFixtureData(const fs::path& folder, GroupwareFixture& server) {
    FixtureDataResult result;
    std::error_code error;
    if (!fs::is_directory(folder / "documents", error)) {
        result.error = "no documents folder in " + folder.string();
        return result;
    }
    std::vector<fs::path> documentFolders;
    for (const auto& entry : fs::directory_iterator(folder / "documents", error))
        if (entry.is_directory())
            documentFolders.push_back(entry.path());
    // Sorting puts the documents and documentIds in folder-name order.
    std::sort(documentFolders.begin(), documentFolders.end());

    std::map<std::string, GroupwareFixture::Doc> docs;
    for (const auto& documentFolder : documentFolders) {
        GroupwareFixture::Doc doc;
        result.error = loadDocument(documentFolder, doc);
        if (!result.error.empty())
            return result;
        result.documentIds.push_back(doc.unid);
        // A copy is kept for the folder lookup, because doc is moved into the server on the next
        // line.
        docs.emplace(doc.unid, doc);
        server.addDocument(std::move(doc));
    }
    result.error = loadFolders(folder / "folders.txt", docs, server);
    std::vector<GroupwareFixture::FileItem> resources;
    // Resources are read only when everything before succeeded. Files read before an unreadable
    // one are still added below.
    if (result.error.empty() && !loadFiles(folder / "resources", resources))
        result.error = "cannot read " + (folder / "resources").string();
    for (auto& file : resources)
        server.addResource("/resources/" + file.name, std::move(file.bytes), std::move(file.contentType));
    result.ok = result.error.empty();
    return result;
}
