// The folder and file methods.

#include "UacHost.h"

#include <map>

namespace {

TEST_F(UacHostTest, DeleteFolderSparesTheDefaultFolderAndNeverFollowsLinks) {
    const fs::path a = dir / "store" / "A";
    writeBytes(a / "m.eml", "m");
    writeBytes(a / "sub" / "dft" / "keep.eml", "default message");
    writeBytes(a / "sub" / "dft.idx", "default index");
    writeBytes(a / "sub" / "other" / "x.eml", "x");
    writeBytes(a / "sub" / "other.idx", "other index");
    writeBytes(dir / "store" / "A.idx", "index of A");
    fs::create_directory_symlink(dir / "outside", a / "sub" / "link");
    useSite();

    // The default folder given in another spelling (through a linked folder) is still recognised.
    fs::create_directory_symlink(dir / "store", dir / "storelink");
    const Bstr spelledDefault = text(dir / "storelink" / "A" / "sub" / ".." / "sub" / "dft" / "");
    EXPECT_EQ(uac->DeleteFolder(text(a), spelledDefault, 1), S_OK);
    ASSERT_EQ(site.boxes.size(), 1u);
    EXPECT_TRUE(site.boxes[0].text.startsWith(QString::fromUtf8("선택한 폴더에 기본 폴더가")));
    EXPECT_EQ(site.boxes[0].caption, "Info");
    EXPECT_EQ(site.boxes[0].flags, MB_ICONINFORMATION);
    EXPECT_EQ(readBytes(a / "sub" / "dft" / "keep.eml"), "default message");
    // The default folder keeps its index, as the dialog's delete keeps it; the others go with their folders.
    EXPECT_EQ(readBytes(a / "sub" / "dft.idx"), "default index");
    EXPECT_FALSE(fs::exists(a / "m.eml"));
    EXPECT_FALSE(fs::exists(a / "sub" / "other"));
    EXPECT_FALSE(fs::exists(a / "sub" / "other.idx"));
    EXPECT_FALSE(fs::exists(dir / "store" / "A.idx")); // A holds no message of its own any more
    EXPECT_FALSE(fs::exists(fs::symlink_status(a / "sub" / "link")));
    EXPECT_EQ(readBytes(dir / "outside" / "keep.eml"), "outside");

    // The default folder named by a link to it (the link itself elsewhere) is the same folder.
    fs::create_directory_symlink(a / "sub" / "dft", dir / "outside" / "Mail");
    EXPECT_EQ(uac->DeleteFolder(text(a / "sub"), text(dir / "outside" / "Mail"), 1), S_OK);
    EXPECT_EQ(readBytes(a / "sub" / "dft" / "keep.eml"), "default message");
    EXPECT_EQ(site.boxes.size(), 2u);

    // Without the check everything goes; the folder itself goes even when it is the default folder.
    EXPECT_EQ(uac->DeleteFolder(text(a), text(a), 0), S_OK);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(site.boxes.size(), 2u);
    EXPECT_EQ(uac->DeleteFolder(Bstr(""), Bstr(""), 0), S_FALSE);
    EXPECT_EQ(uac->DeleteFolder(text(a), Bstr(""), 0), S_FALSE); // nothing there to delete
    writeBytes(dir / "store" / "m.eml", "message");
    EXPECT_EQ(uac->DeleteFolder(text(dir / "store" / "m.eml"), Bstr(""), 0), S_FALSE); // a file is no folder
    EXPECT_EQ(readBytes(dir / "store" / "m.eml"), "message");
    Ref<IObjectWithSite> withSite;
    ASSERT_EQ(uac->QueryInterface(IID_IObjectWithSite, withSite.out()), S_OK);
    ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    EXPECT_EQ(site.references, 0u);
}

TEST_F(UacHostTest, SideFileIsWrittenWithAMarkPerWrite) {
    const fs::path folder = dir / "store" / "Inbox";
    fs::create_directories(folder);
    const std::string record = "0\xE2\x95\x8A"
                               "1\n";
    const Bstr data(QString::fromUtf8(record.c_str()));
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 0), S_OK);
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 0), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), kBom + record + kBom + record);
    fs::permissions(dir / "store" / "Inbox.idx", fs::perms::owner_read); // as SetFileStatus(1) leaves it
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 1), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), kBom + record);
    // A record cut short by a crash keeps its own line: the next starts on a fresh one.
    const std::string torn = kBom + "0\xE2\x95\x8A";
    writeBytes(dir / "store" / "Inbox.idx", torn);
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 0), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), torn + "\n" + kBom + record);
    EXPECT_EQ(uac->MakeIdxFile(text(dir / "missing" / "Inbox"), data, 0), S_FALSE);
}

// Only a folder has a side file: a message, a link or a name that holds
// nothing gets none, and a side file already beside it stays as it was.
TEST_F(UacHostTest, SideFileIsWrittenOnlyForAFolder) {
    const fs::path message = dir / "store" / "Inbox" / "m.eml";
    writeBytes(message, "message");
    writeBytes(dir / "store" / "Inbox" / "kept.eml.idx", "stray index");
    writeBytes(dir / "store" / "Inbox" / "kept.eml", "message");
    fs::create_directory_symlink(dir / "outside", dir / "store" / "Linked");
    const Bstr data("0\n");
    for (const LONG remake : {0, 1}) {
        for (const fs::path& notAFolder : {message, dir / "store" / "Inbox" / "kept.eml",
                                           dir / "store" / "Linked", dir / "store" / "Missing"}) {
            SCOPED_TRACE(notAFolder.string() + " remake " + std::to_string(remake));
            EXPECT_EQ(uac->MakeIdxFile(text(notAFolder), data, remake), S_FALSE);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "store" / "Inbox" / "m.eml.idx"));
    EXPECT_EQ(readBytes(dir / "store" / "Inbox" / "kept.eml.idx"), "stray index");
    EXPECT_FALSE(fs::exists(dir / "store" / "Linked.idx"));
    EXPECT_FALSE(fs::exists(dir / "store" / "Missing.idx"));
    EXPECT_EQ(uac->MakeIdxFile(text(dir / "store" / "Inbox"), data, 0), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), kBom + "0\n");
}

TEST_F(UacHostTest, FileCopiesRenamesAndDeletes) {
    const fs::path a = dir / "store" / "a.eml";
    const fs::path b = dir / "store" / "b.eml";
    writeBytes(a, "new");
    writeBytes(b, "old");
    EXPECT_EQ(uac->CopyFile(text(a), text(b), 1), S_FALSE); // fail if it exists
    EXPECT_EQ(readBytes(b), "old");
    EXPECT_EQ(uac->CopyFile(text(a), text(b), 0), S_OK);
    EXPECT_EQ(readBytes(b), "new");
    EXPECT_EQ(uac->CopyFile(text(a), text(dir / "store" / "c.eml"), 1), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "c.eml"), "new");
    EXPECT_EQ(uac->CopyFile(text(a), text(a), 0), S_FALSE);
    EXPECT_EQ(uac->CopyFile(text(dir / "none.eml"), text(dir / "store" / "d.eml"), 0), S_FALSE);
    // A message reached through a relative link is copied as its content, not as a link that would lead
    // nowhere from the copy's folder.
    fs::create_symlink("keep.eml", dir / "outside" / "linked.eml");
    for (const LONG failIfExists : {0, 1}) {
        const fs::path copy = dir / "outside" / "copies" / std::to_string(failIfExists);
        fs::create_directories(copy.parent_path());
        EXPECT_EQ(uac->CopyFile(text(dir / "outside" / "linked.eml"), text(copy), failIfExists), S_OK);
        EXPECT_FALSE(fs::is_symlink(copy));
        EXPECT_EQ(readBytes(copy), "outside");
    }

    EXPECT_EQ(uac->Rename(text(a), text(b)), S_FALSE); // never overwrites
    EXPECT_EQ(readBytes(b), "new");
    EXPECT_EQ(uac->Rename(text(a), text(dir / "store" / "renamed.eml")), S_OK);
    EXPECT_FALSE(fs::exists(a));

    EXPECT_EQ(uac->DeleteFile(text(b)), S_OK);
    EXPECT_EQ(uac->DeleteFile(text(b)), S_FALSE);
    EXPECT_EQ(uac->DeleteFile(text(dir / "store")), S_FALSE); // never a folder
    fs::create_symlink(dir / "outside" / "keep.eml", dir / "store" / "link.eml");
    EXPECT_EQ(uac->DeleteFile(text(dir / "store" / "link.eml")), S_OK);
    EXPECT_EQ(readBytes(dir / "outside" / "keep.eml"), "outside");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), {}),
              2); // c.eml, renamed.eml: no leftovers
}

TEST_F(UacHostTest, PastedFolderTakesItsSideFileToItsFinalName) {
    const fs::path store = dir / "store";
    writeBytes(store / "A" / "m.eml", "m");
    writeBytes(store / "A.idx", "index of A");
    writeBytes(store / "B" / "A" / "there.eml", "already there");
    writeBytes(store / "B" / "A.idx", "index of B/A");

    // Moved onto a taken name without renaming: refused, nothing changes.
    EXPECT_EQ(uac->PasteFolder(text(store / "A"), text(store / "B" / "A"), 1, 0), S_FALSE);
    EXPECT_EQ(readBytes(store / "A.idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A.idx"), "index of B/A");

    // With renaming the folder becomes "A (2)" and its side file "A (2).idx".
    EXPECT_EQ(uac->PasteFolder(text(store / "A"), text(store / "B" / "A"), 1, 1), S_OK);
    EXPECT_EQ(readBytes(store / "B" / "A (2)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "B" / "A (2).idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A.idx"), "index of B/A");
    EXPECT_FALSE(fs::exists(store / "A"));
    EXPECT_FALSE(fs::exists(store / "A.idx"));

    // A copy keeps the source and its side file.
    EXPECT_EQ(uac->PasteFolder(text(store / "B" / "A (2)"), text(store / "C"), 0, 0), S_OK);
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A (2).idx"), "index of A");

    // A side file of the target's name that belongs to no folder is never overwritten: the folder goes back.
    writeBytes(store / "D.idx", "stray index");
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "D"), 1, 0), S_FALSE);
    EXPECT_EQ(readBytes(store / "D.idx"), "stray index");
    EXPECT_EQ(readBytes(store / "C" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
    EXPECT_FALSE(fs::exists(store / "D"));

    // Into itself: refused.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C" / "inner"), 1, 1), S_FALSE);
    EXPECT_TRUE(fs::exists(store / "C" / "m.eml"));

    // Copied onto its own path with renaming: a duplicate beside it, with its messages and its side file.
    writeBytes(store / "C" / "sub" / "n.eml", "n");
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 0, 1), S_OK);
    EXPECT_EQ(readBytes(store / "C (2)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C (2)" / "sub" / "n.eml"), "n");
    EXPECT_EQ(readBytes(store / "C (2).idx"), "index of A");
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C" / ""), 0, 1), S_OK);
    EXPECT_EQ(readBytes(store / "C (3)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C" / "m.eml"), "m");
    EXPECT_FALSE(fs::exists(store / "C" / "C"));
    // Moved onto itself, or copied onto itself without renaming: nothing to do, nothing changes.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 1, 1), S_FALSE);
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 0, 0), S_FALSE);
    EXPECT_FALSE(fs::exists(store / "C (4)"));
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
}

TEST_F(UacHostTest, MakeFolderRefusesLongPathsWithTheMessage) {
    useSite();
    const std::string base = (dir / "store").string() + "/";
    const std::string longest = base + std::string(255 - base.size(), 'a');
    EXPECT_EQ(uac->MakeFolder(Bstr(QString::fromStdString(longest)), 0), S_OK);
    EXPECT_TRUE(fs::is_directory(longest));
    EXPECT_EQ(uac->MakeFolder(Bstr(QString::fromStdString(longest + "b")), 0), S_FALSE);
    EXPECT_FALSE(fs::exists(longest + "b"));
    ASSERT_EQ(site.boxes.size(), 1u);
    EXPECT_TRUE(site.boxes[0].text.contains(QString::fromUtf8("폴더 생성을 취소합니다.")));

    EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "x" / "y" / "z"), 1), S_OK);
    EXPECT_TRUE(fs::is_directory(dir / "store" / "x" / "y" / "z"));
    writeBytes(dir / "store" / "file", "f");
    fs::create_directory_symlink(dir / "outside" / "gone", dir / "store" / "dangling");
    fs::create_directory_symlink(dir / "outside", dir / "store" / "linked");
    for (const LONG remake : {0, 1}) {
        // A file or a dangling link holds the name: no folder is there, and none is made through the link.
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "file"), remake), S_FALSE) << remake;
        EXPECT_EQ(readBytes(dir / "store" / "file"), "f");
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "dangling"), remake), S_FALSE) << remake;
        EXPECT_FALSE(fs::exists(dir / "outside" / "gone"));
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "linked"), remake), S_OK) << remake;
    }
}

TEST_F(UacHostTest, SideFileGetsTheFolderTimesAndTheReadOnlyFlag) {
    const fs::path folder = dir / "store" / "Inbox";
    fs::create_directories(folder);
    EXPECT_EQ(uac->SetFileStatus(text(folder), 2), S_OK); // no side file: nothing to do
    // No path, or one that names nothing, is a failure, with or without a side file beside it.
    writeBytes(dir / "store" / "Gone.idx", "g");
    EXPECT_EQ(uac->SetFileStatus(nullptr, 2), S_FALSE);
    EXPECT_EQ(uac->SetFileStatus(Bstr(""), 2), S_FALSE);
    EXPECT_EQ(uac->SetFileStatus(text(dir / "store" / "Missing"), 2), S_FALSE);
    EXPECT_EQ(uac->SetFileStatus(text(dir / "store" / "Gone"), 2), S_FALSE);
    writeBytes(dir / "store" / "Inbox.idx", "i");
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(folder, when);
    EXPECT_EQ(uac->SetFileStatus(text(folder), 0x101), S_OK); // only the low byte counts: read-only
    EXPECT_EQ(fs::last_write_time(dir / "store" / "Inbox.idx"), when);
    EXPECT_EQ(fs::status(dir / "store" / "Inbox.idx").permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_EQ(uac->SetFileStatus(text(folder), 2), S_OK);
    EXPECT_NE(fs::status(dir / "store" / "Inbox.idx").permissions() & fs::perms::owner_write,
              fs::perms::none);
}

TEST_F(UacHostTest, SideFilesGoToTheTrash) {
    writeBytes(dir / "store" / "A.idx", "a");
    writeBytes(dir / "store" / "A" / "B.idx", "b");
    writeBytes(dir / "store" / "A" / "m.eml", "m");
    writeBytes(dir / "outside" / "O.idx", "o");
    fs::create_directory_symlink(dir / "outside", dir / "store" / "A" / "link");
    EXPECT_EQ(uac->DeleteAllIdx(text(dir / "store" / "A")), S_OK);
    EXPECT_FALSE(fs::exists(dir / "store" / "A" / "B.idx"));
    EXPECT_TRUE(fs::exists(dir / "store" / "A" / "m.eml"));
    EXPECT_TRUE(fs::exists(dir / "store" / "A.idx")); // beside the folder, not in it
    EXPECT_EQ(readBytes(dir / "outside" / "O.idx"), "o");
    EXPECT_EQ(readBytes(dir / "data" / "Trash" / "files" / "B.idx"), "b");
    EXPECT_EQ(uac->DeleteAllIdx(text(dir / "none")), S_FALSE);
}

// Every entry below the folder: files with their bytes, folders with "/".
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        entries[entry.path().lexically_relative(folder).string()] =
            entry.is_directory() ? "/" : readBytes(entry.path());
    return entries;
}

// Paths are full paths. A relative one names whatever lies below the caller's
// working folder ("rel/.." is that folder itself), ".." steps name another
// folder than the one written, and a file is no folder to paste: each call
// answers the failure value and nothing changes.
TEST_F(UacHostTest, RelativePathsAndFilesAreRefusedAndNothingChanges) {
    const fs::path work = dir / "work";
    const fs::path store = dir / "store";
    writeBytes(work / "rel" / "a.eml", "message a");
    writeBytes(work / "A" / "b.eml", "message b");
    writeBytes(work / "A.idx", "index of A");
    writeBytes(store / "file.eml", "a message, not a folder");
    writeBytes(store / "file.eml.idx", "an index beside it");
    writeBytes(store / "B" / "c.eml", "message c");
    const auto before = contents(dir);
    const fs::path caller = fs::current_path();
    fs::current_path(work);
    const auto full = [&](const fs::path& p) { return path(p); };
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"DeleteFolder of rel/..", [&] { return uac->DeleteFolder(Bstr("rel/.."), Bstr(""), 0); }},
        {"DeleteFolder of a relative folder", [&] { return uac->DeleteFolder(Bstr("rel"), Bstr(""), 0); }},
        {"DeleteFolder through ..",
         [&] { return uac->DeleteFolder(Bstr(full(store / "B") + "/../../work/rel"), Bstr(""), 0); }},
        {"DeleteFolder sparing a relative default folder",
         [&] { return uac->DeleteFolder(text(work / "A"), Bstr("A"), 1); }},
        {"PasteFolder moving a relative folder",
         [&] { return uac->PasteFolder(Bstr("A"), text(store / "A"), 1, 0); }},
        {"PasteFolder copying to a relative place",
         [&] { return uac->PasteFolder(text(work / "A"), Bstr("B/A"), 0, 0); }},
        {"PasteFolder moving a file",
         [&] { return uac->PasteFolder(text(store / "file.eml"), text(store / "B" / "file.eml"), 1, 0); }},
        {"PasteFolder copying a file",
         [&] { return uac->PasteFolder(text(store / "file.eml"), text(store / "B" / "file.eml"), 0, 0); }},
        {"Rename of a relative folder", [&] { return uac->Rename(Bstr("rel"), text(store / "rel")); }},
        {"Rename to a relative place", [&] { return uac->Rename(text(work / "rel"), Bstr("moved")); }},
        {"MakeFolder of a relative folder", [&] { return uac->MakeFolder(Bstr("new"), 0); }},
        {"DeleteAllIdx of the working folder", [&] { return uac->DeleteAllIdx(Bstr(".")); }},
        {"MakeIdxFile of a relative folder",
         [&] { return uac->MakeIdxFile(Bstr("A"), Bstr("record\n"), 1); }},
        {"DeleteFile of a relative file", [&] { return uac->DeleteFile(Bstr("rel/a.eml")); }},
        {"CopyFile from a relative file",
         [&] { return uac->CopyFile(Bstr("rel/a.eml"), text(store / "copy.eml"), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), S_FALSE);
        EXPECT_EQ(contents(dir), before);
    }
    fs::current_path(caller);
}

// The client's saved settings name its store and its default folder; a folder
// that is one of those places, or holds one, is not moved by the component:
// the settings live in the client's own file, which the component does not
// write, and the client's next start would make that place again, empty.
// Copies, and moves of other folders, go ahead.
TEST_F(UacHostTest, FolderThatHoldsASavedPlaceIsNotMoved) {
    const fs::path store = dir / "store" / "kim";
    writeBytes(store / "Inbox" / "a.eml", "message a");
    writeBytes(store / "Inbox.idx", "index of Inbox");
    writeBytes(store / "Work" / "b.eml", "message b");
    const fs::path settings = dir / "config" / "Quenfold" / "X-Brimvault";
    const struct {
        const char* name;
        std::function<void()> save;
    } cases[] = {
        {"default folder in the settings file",
         [&] {
             writeBytes(settings / "Brimvault_Client.ini",
                        "[PATH]\nFolderPath=" + (store / "Inbox").string() + "\n");
         }},
        {"default folder in the older settings file",
         [&] {
             writeBytes(settings / "Brimvault.ini",
                        "[PATH]\nFolderPath=" + (store / "Inbox").string() + "\n");
         }},
        {"store root in the registry",
         [&] {
             ASSERT_TRUE(RegistryHive(RegistryHive::CurrentUser)
                             .WriteString("Software\\Quenfold\\X-Brimvault\\", "RootPath", path(store)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "config");
        c.save();
        const bool holdsInbox = std::string(c.name).find("default") != std::string::npos;
        if (holdsInbox) {
            EXPECT_EQ(uac->PasteFolder(text(store / "Inbox"), text(store / "Work" / "Inbox"), 1, 0), S_FALSE);
            EXPECT_EQ(uac->Rename(text(store / "Inbox"), text(store / "Post")), S_FALSE);
        }
        EXPECT_EQ(uac->Rename(text(store), text(dir / "store" / "lee")), S_FALSE);
        EXPECT_EQ(uac->PasteFolder(text(store), text(dir / "store" / "lee"), 1, 0), S_FALSE);
        EXPECT_EQ(readBytes(store / "Inbox" / "a.eml"), "message a");
        EXPECT_EQ(readBytes(store / "Inbox.idx"), "index of Inbox");
        EXPECT_FALSE(fs::exists(dir / "store" / "lee"));

        EXPECT_EQ(uac->PasteFolder(text(store / "Inbox"), text(store / "Copy"), 0, 0), S_OK);
        EXPECT_EQ(readBytes(store / "Copy" / "a.eml"), "message a");
        EXPECT_EQ(uac->Rename(text(store / "Work"), text(store / "Post")), S_OK);
        EXPECT_EQ(uac->Rename(text(store / "Post"), text(store / "Work")), S_OK);
        fs::remove_all(store / "Copy");
        fs::remove(store / "Copy.idx");
    }
}

} // namespace
