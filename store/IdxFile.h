#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>

// The side file of a store folder: "<folder>.idx" beside the folder, one
// record per stored message in the order of storing. A record is the UTF-8
// byte-order mark followed by one line of seven fields separated by U+254A
// and ended by a line feed:
//   kind ("0"), attachment flag ("1"/"0"), stored name without ".eml", From
//   summary, To summary, raw Date, size ("%5.2f KB").
// The mark stands before every record because every append opens the file
// anew and the writer starts each opening with it. Files are only appended to,
// each append on a line of its own: a last line that a crash cut short (no
// line end) is ended before the next record, and is no record itself, nor is
// a line with fewer than seven fields.
class IdxFile {
public:
    static constexpr char16_t kFieldSeparator = u'\u254A';
    static constexpr int kSummaryLimit = 50;

    // The side file of a folder: the folder's path, made absolute without "."
    // or ".." steps or a final "/", followed by ".idx".
    static std::filesystem::path SideFile(const std::filesystem::path& folder);
    static QString SideFilePath(const QString& folder);

    // One record's line. Fields lose U+254A, CR, LF and the other control
    // characters but the tab (each becomes a blank, CR LF one blank) so that a
    // record stays one line of seven fields and no NUL reaches the file. The
    // name is the stored file's whole name ("(n)" suffix included), so that the
    // record leads to the file.
    static QString MakeIdxLine(const QString& fileName, const QString& fromSummary, const QString& toSummary,
                               const QString& attachFlag, const QString& date, std::int64_t size);
    // Appends the line as one record to the folder's side file, durable unless
    // sync is false (see AppendRecord). TRUE only when the record was written.
    static bool MakeIdxFile(const QString& folder, const QString& line, bool sync = true);
    // Appends the line as one record, whole or not at all, on a line of its
    // own, under the side file's exclusive lock (created when missing, its folder then synced; a
    // side file without write permission for its owner gets it back first).
    // With sync the record is durable on return; otherwise SyncSideFile makes
    // it so. 0 when the record is in the file, else the errno of the failure.
    static int AppendRecord(const QString& folder, const QString& line, bool sync);
    // Writes text to the side file as the store component's callers hand it
    // over (complete records, as a rule): appended after a byte-order mark on a
    // line of its own (durable on return), or with replace as the file's whole
    // content after one. TRUE when written.
    static bool WriteText(const QString& folder, const QString& text, bool replace);
    // Makes the records appended to the folder's side file durable: 0, or the errno.
    static int SyncSideFile(const QString& folder);
    // The name field of every whole record in the folder's side file (empty when it has none).
    static QSet<QString> RecordNames(const QString& folder);
    // Makes the folder's side file hold exactly the whole records of the side
    // file `records` (the folder's own, or its copy elsewhere) whose name field
    // `names` holds, in their order and with their bytes; written whole and
    // synced. 0, or the errno of the failure.
    static int WriteRecordsOf(const QString& folder, const QString& records, const QSet<QString>& names);
    // Whether a whole record of the folder's side file names `name`. Reads from the
    // end, where the newest records are, and stops at the first match, so a
    // check right after an append reads little of a long side file.
    static bool HasRecordOf(const QString& folder, const QString& name);

    // The address list without double quotes. In mode 1, when it has ";" or ","
    // separators: the first piece followed by the "others" text with the number
    // of separators. Cut to 50 characters.
    static QString MakeRecipientSummary(const QString& addresses, int mode);

    // The header block of a stored message, read no further than its first
    // empty line: its header lines (older "X-Brimvault" names read as
    // "V-Ader") when they hold the read-count field our messages carry, else
    // the lines as they stand. Empty for a missing or unreadable file.
    static QString NormalizeEmlFile(const QString& path);
    // Whether a line of the text begins with the field "V-Ader-ReadCount" (or
    // "V-Ader-Mail-ReadCount").
    static bool HasReadCountHeader(const QString& text);

    // The first `limit` UTF-16 units of the text, one fewer when the cut would
    // split a surrogate pair.
    static QString CutText(const QString& text, int limit);
    // The field with U+254A and control characters but the tab turned into
    // blanks (CR LF into one).
    static QString CleanField(const QString& field);
    // "%5.2f KB" of size / 1000, in the C locale.
    static QString SizeText(std::int64_t size);
};
