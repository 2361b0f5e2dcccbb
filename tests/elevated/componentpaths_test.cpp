// Every method of the component that takes a path refuses one that is not a
// full path (relative, with a "." or ".." step, or cut short by a NUL inside
// its text) before it looks at anything: called through the component's own
// interface, with the text as a caller hands it over, the call fails, no
// file changes, and the store it would have opened keeps the journal its
// client's next start settles.

#include "AtomicFile.h"
#include "PlatformPaths.h"
#include "StoreJournal.h"
#include "StoreLock.h"
#include "UACObject.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below the folder: files with their bytes, folders with "/", each with its permissions.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const auto perms = static_cast<unsigned>(fs::symlink_status(entry.path()).permissions());
        entries[entry.path().lexically_relative(folder).string()] =
            std::to_string(perms) + (entry.is_directory() ? "/" : " " + readBytes(entry.path()));
    }
    return entries;
}

struct Bstr {
    BSTR p = nullptr;
    explicit Bstr(const QString& text)
        : p(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(p); }
    operator BSTR() const { return p; }
};

// An environment variable set for a scope.
struct ScopedVariable {
    const char* name;
    std::optional<std::string> old;
    ScopedVariable(const char* variable, const std::string& value) : name(variable) {
        if (const char* current = std::getenv(name))
            old = current;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old)
            ::setenv(name, old->c_str(), 1);
        else
            ::unsetenv(name);
    }
};

// The working folder of the process for a scope.
struct WorkingFolder {
    fs::path caller = fs::current_path();
    explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(caller); }
};

// A store with messages, a side file, a page, and the journal of a move that a
// crash cut off while it removed its source: any opening of the store finishes it.
void makeStore(const fs::path& store) {
    writeBytes(store / "A" / "a.eml", "Subject: hello\r\nV-Ader-ReadCount:0\r\n\r\nmessage a\r\n");
    writeBytes(store / "A" / "page.html",
               "<meta http-equiv=\"Content-Type\" content=\"text/html\">\r\n</head>\r\n");
    writeBytes(store / "A" / "Sub" / "m.eml", "message m");
    writeBytes(store / "A" / "Sub.idx", "index of Sub");
    writeBytes(store / "A.idx", "index of A");
    writeBytes(store / "J" / "j.eml", "message j");
    writeBytes(store / "J.idx", "index of J");
    writeBytes(store / "B" / "J" / "j.eml", "message j");
    { const StoreLock opened(PlatformPaths::FromFs(store)); }
    ASSERT_EQ(
        AtomicFile::WriteWhole(store / StoreJournal::kFileName,
                               StoreJournal::Format({StoreJournal::What::Move, store / "J", store / "B" / "J",
                                                     StoreJournal::Step::RemovingSource})),
        0);
}

TEST(ComponentPathsTest, EveryMethodRefusesPathsThatAreNotFullBeforeItOpensTheStore) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path dir = PlatformPaths::ToFs(tmp.path());
    const ScopedPlatformRoot platform(tmp.path() + "/platform");
    const ScopedVariable trash("XDG_DATA_HOME", (dir / "platform" / "data").string());
    const fs::path store = dir / "store" / "kim";
    const QString root = PlatformPaths::FromFs(store);
    IBrimvaultUACreg* uac = nullptr;
    ASSERT_EQ(UACObject::Create(nullptr, IID_IBrimvaultUACreg, reinterpret_cast<void**>(&uac)), S_OK);
    const std::unique_ptr<IBrimvaultUACreg, void (*)(IBrimvaultUACreg*)> release(
        uac, [](IBrimvaultUACreg* object) { object->Release(); });
    const Bstr full(root + "/out.html");
    const Bstr page(root + "/A/page.html");
    const Bstr folderA(root + "/A");

    // Each method with the path under test in one of its places; the other arguments would do.
    const struct {
        const char* method;
        QString named; // what the path names, relative to the store (the working folder)
        std::function<HRESULT(BSTR)> call;
    } methods[] = {
        {"DeleteFolder", "A", [&](BSTR p) { return uac->DeleteFolder(p, Bstr(""), 0); }},
        {"DeleteFile", "A/a.eml", [&](BSTR p) { return uac->DeleteFile(p); }},
        {"MakeIdxFile", "A", [&](BSTR p) { return uac->MakeIdxFile(p, Bstr("record\n"), 1); }},
        {"ChangeReadStatus", "A/a.eml", [&](BSTR p) { return uac->ChangeReadStatus(p, 0, 1); }},
        {"RemoveMetaTagFromFile source", "A/page.html",
         [&](BSTR p) { return uac->RemoveMetaTagFromFile(p, full); }},
        {"RemoveMetaTagFromFile target", "A/a.eml",
         [&](BSTR p) { return uac->RemoveMetaTagFromFile(page, p); }},
        {"CopyFile source", "A/a.eml", [&](BSTR p) { return uac->CopyFile(p, full, 0); }},
        {"CopyFile target", "A/a.eml", [&](BSTR p) { return uac->CopyFile(page, p, 0); }},
        {"readFileAtOnce", "A/a.eml",
         [&](BSTR p) {
             BSTR text = nullptr;
             const HRESULT hr = uac->readFileAtOnce(p, &text);
             const bool empty = SysStringLen(text) == 0;
             SysFreeString(text);
             return empty ? hr : E_UNEXPECTED;
         }},
        {"ChangeSubject", "A/a.eml", [&](BSTR p) { return uac->ChangeSubject(p, Bstr("changed")); }},
        {"WriteTextFile", "A/a.eml", [&](BSTR p) { return uac->WriteTextFile(p, Bstr("overwritten")); }},
        {"SetFileStatus", "A", [&](BSTR p) { return uac->SetFileStatus(p, 1); }},
        {"PasteFolder source", "A", [&](BSTR p) { return uac->PasteFolder(p, Bstr(root + "/C"), 1, 0); }},
        {"PasteFolder target", "C", [&](BSTR p) { return uac->PasteFolder(folderA, p, 0, 0); }},
        {"SaveFileB64", "A/a.eml", [&](BSTR p) { return uac->SaveFileB64(Bstr("eA=="), p); }},
        {"WriteBinaryFile raw", "A/a.eml", [&](BSTR p) { return uac->WriteBinaryFile(p, Bstr("raw"), 0); }},
        {"WriteBinaryFile UTF-8", "A/a.eml",
         [&](BSTR p) { return uac->WriteBinaryFile(p, Bstr("text"), 1); }},
        {"RemoveMetaTagFromFile2", "A/page.html", [&](BSTR p) { return uac->RemoveMetaTagFromFile2(p); }},
        {"Rename source", "A", [&](BSTR p) { return uac->Rename(p, Bstr(root + "/C")); }},
        {"Rename target", "C", [&](BSTR p) { return uac->Rename(folderA, p); }},
        {"MakeFolder", "C", [&](BSTR p) { return uac->MakeFolder(p, 0); }},
        {"DeleteAllIdx", "A", [&](BSTR p) { return uac->DeleteAllIdx(p); }},
    };
    // The forms of a path that name the entry without being its full path.
    const struct {
        const char* form;
        std::function<QString(const QString&)> spell;
    } forms[] = {
        {"relative", [](const QString& named) { return named; }},
        {"../", [](const QString& named) { return "../kim/" + named; }},
        {"/x/../y", [&](const QString& named) { return root + "/B/../" + named; }},
        {"/./", [&](const QString& named) { return root + "/./" + named; }},
        {"NUL", [&](const QString& named) { return root + "/" + named + QChar(u'\0') + ".bak"; }},
    };
    for (const auto& m : methods) {
        for (const auto& f : forms) {
            SCOPED_TRACE(std::string(m.method) + ", " + f.form);
            fs::remove_all(dir / "store");
            makeStore(store);
            const auto before = contents(dir);
            const WorkingFolder working(store);
            EXPECT_EQ(m.call(Bstr(f.spell(m.named))), S_FALSE);
            EXPECT_EQ(contents(dir), before);
            EXPECT_TRUE(fs::exists(store / StoreJournal::kFileName));
        }
    }
    // The journal is live: a call that is let through opens the store, which finishes the move.
    EXPECT_EQ(uac->DeleteFile(Bstr(root + "/A/a.eml")), S_OK);
    EXPECT_FALSE(fs::exists(store / StoreJournal::kFileName));
    EXPECT_FALSE(fs::exists(store / "J"));
}

} // namespace
