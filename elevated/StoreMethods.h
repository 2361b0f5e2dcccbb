#pragma once

#include "FolderTransfer.h"

#include <QString>

#include <functional>

// The work behind the methods of the store-operations component, in plain
// types. Each answers whether it did what was asked; a refused or failed call
// leaves the files and values it would have changed as they were.
//
// Every path a method works on is a full path: one that is relative, holds a
// "." or ".." step or a NUL is refused (false) before anything is looked at,
// and nothing changes; the store it names is not even opened (its journal
// stays for the client's next start).
namespace StoreMethods {

// What the methods need from the user interface of the host.
struct Ui {
    // A box with the text, caption "Info" and the information icon.
    std::function<void(const QString& text)> showInfo;
    // A Save-As dialog; false when cancelled.
    std::function<bool(const QString& fileName, const QString& filter, const QString& title,
                       const QString& defaultFolder, QString& fileTitle, QString& filePath)>
        saveAs;
};

// The component's own texts.
QString Text(int id);
constexpr int kTextModuleName = 101;
constexpr int kTextContainsDefaultFolder = 102;
constexpr int kTextPathTooLong = 103;

// ---- storage-path settings and registry values ----
// A root the client would refuse as a store's root (see StoreRootRule) is
// not written: false. "." (not set) and "UAC_CANCEL" are written as they are.
bool WriteDefaultRootPath(const QString& value);
bool WriteDefaultFolderPath(const QString& value);
// A machine value that is not empty is handed out once; otherwise the user's
// value, or the default ("." for the root) when there is none.
QString ReadDefaultFolderPath(const QString& defaultValue);
QString ReadDefaultRootPath();
// The user's value under key, "." when missing (the key is made when missing).
QString ReadRegString(const QString& key, const QString& valueName);
// The machine's "ProgramFilesDir"; "" unless this process may change the machine hive.
QString GetPathFromReg();

// ---- folders and files ----
// Deletes the folder tree, never through a link, as the store's one delete
// policy does (see FolderRemoval): a side file goes only once its folder holds
// no message. With checkDefault a sub-folder that is the default folder
// (compared as resolved paths) stays with its side file, and so do the
// folders above it; a box with text 102 then says so. A file given as the
// folder stays. `runner` runs each file operation (tests inject faults through it).
bool DeleteFolder(const QString& folder, const QString& defaultFolder, bool checkDefault, const Ui& ui,
                  const FolderTransfer::Runner& runner = {});
// Deletes one file or link; never a folder.
bool DeleteFile(const QString& file);
// Appends (or with remake replaces) folder + ".idx" with the data, written
// as given after a UTF-8 byte-order mark. folder must name a folder (not a
// file, not a link, not a missing one).
bool MakeIdxFile(const QString& folder, const QString& data, bool remake);
// Copies one regular file's content (through a link to it). failIfExists: a
// target that exists is not replaced. Otherwise the target is replaced whole
// by a finished copy, built under a staging name (see StagingName).
// `runner` runs each file operation (tests inject faults through it).
bool CopyFile(const QString& source, const QString& target, bool failIfExists,
              const FolderTransfer::Runner& runner = {});
// Gives path + ".idx" the access and modification times of path; status bit 1
// (read-only) takes the write permissions away, else the owner may write.
// False when path names nothing (an empty or missing path); without a side
// file nothing changes and the result is true.
bool SetFileStatus(const QString& path, long status);
// Copies or moves the folder to its new full path (with renameOnCollision to
// "name (N)" when the path or its side file's name is taken), then its side
// file to the side file of the folder's final name, as one change of the
// source's store (see FolderTransfer). A side file is never overwritten: when
// it cannot follow, the folder operation is undone and the result is false.
// oldPath must name a folder (not a file, not a link). True only when the
// whole change is done: a move across file systems that left entries at the
// source is false (the side files there then index what stayed).
// A move of a folder that is or holds a place the client's saved settings
// name (RootPath, FolderPath) is refused: the client keeps them in its own
// settings file, which this component does not write, and would make that
// place again, empty, at its next start.
// `runner` runs each file operation (tests inject faults through it).
bool PasteFolder(const QString& oldPath, const QString& newPath, bool move, bool renameOnCollision,
                 const FolderTransfer::Runner& runner = {});
// Renames or moves one file or folder to its new full path, never over an
// existing entry; a folder's side file follows it. Across file systems it is
// the same journaled change as a moving paste, with the same result and the
// same refusal of a folder that holds a saved place.
bool Rename(const QString& oldPath, const QString& newPath, const FolderTransfer::Runner& runner = {});
// Creates the folder and its parents; paths of 256 characters or more are
// refused with a box holding text 103.
bool MakeFolder(const QString& folder, bool remake, const Ui& ui);
// Moves every side file (*.idx) in the folder and below it to the trash.
bool DeleteAllIdx(const QString& folder);

// ---- content of stored files ----
// Every method below that writes or removes a file does so under the lock of
// the store that holds it (see StoreAccess), like the folder methods above,
// and fails when that store stays busy.
//
// Sets the value of the header field whose name ends in "-ReadCount" to "1"
// (flag 1) or "0"; only the header block is looked at and only that value changes.
bool ChangeReadStatus(const QString& file, int flag);
// The same on the bytes of a stored message (UTF-8, with or without its
// byte-order mark): false when its header block has no such field; changed
// tells whether a value was rewritten.
bool SetReadCount(QByteArray& message, bool read, bool& changed);
// The three readers below take a file without a byte-order mark as text in
// the ANSI code page and refuse (false, nothing written) a file whose bytes
// do not decode whole: written back as UTF-8 they would be lost.
//
// Copies source to target (UTF-8 with a byte-order mark, CR LF) without its
// meta content-type lines. The target must be another file than the source.
bool RemoveMetaTagFromFile(const QString& source, const QString& target);
// Empties the first meta content-type line of the HTML head in place.
bool RemoveMetaTagFromFile2(const QString& file);
// The whole text with CR LF line ends; false (and "") when unreadable.
bool ReadFileAtOnce(const QString& file, QString& text);
bool WriteTextFile(const QString& file, const QString& data);
// Writes the decoded bytes; text that is not Base64, or goes on after its end
// mark, leaves the file untouched.
bool SaveFileB64(const QString& content, const QString& file);
// utf8: as WriteTextFile. Otherwise every character is one byte (U+0000 to
// U+00FF); a character above that refuses the write.
bool WriteBinaryFile(const QString& file, const QString& content, bool utf8);
// MimeDecoder::ChangeSubject on the file.
bool ChangeSubject(const QString& file, const QString& subject);

} // namespace StoreMethods
