#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// An INI file read and written the way the program's settings files expect:
// "[section]" headers and "key=value" lines, section and key names compared
// without regard to case, the first match winning. Every call reads the file
// afresh, and every change is written straight to disk as a whole new file
// (temporary file beside it, then rename), so a failed write leaves the old
// file untouched. A change holds a lock on the file's folder, so changes made
// by other processes at the same time are not lost. Comments, blank lines and every line not changed are kept
// as they were, including the file's line ends and a byte-order mark.
//
// Values are raw text: blanks around them are dropped and one pair of
// enclosing double quotes is removed when read. A value that needs its outer
// blanks or quotes kept is written inside quotes, so it reads back the same.
// Names and values with line breaks or NUL are refused, and so are section
// names with "]" and keys with "=" (or starting with "[", ";" or "#").
class ProfileIni {
public:
    explicit ProfileIni(QString path) : m_path(std::move(path)) {}

    const QString& Path() const { return m_path; }
    bool Exists() const;

    // The value, or nothing when the file, the section or the key is missing.
    std::optional<QString> Read(const QString& section, const QString& key) const;
    bool HasSection(const QString& section) const;
    // The names of all sections, in file order.
    QStringList Sections() const;

    // Sets the value, adding the key (and the section) at need.
    bool Write(const QString& section, const QString& key, const QString& value);
    // Adds an empty section unless it is there already.
    bool AddSection(const QString& section);
    // True also when there was nothing to remove.
    bool RemoveKey(const QString& section, const QString& key);
    // Both remove every section that matches (a name may appear more than once).
    bool RemoveSection(const QString& section);
    bool RemoveSections(const std::function<bool(const QString& section)>& match);

    // errno of the last change that failed (EINVAL: a name or value refused,
    // ETIMEDOUT: another process kept the folder locked); 0 after a success.
    int LastError() const { return m_error; }

    static bool IsValidSection(const QString& section);
    static bool IsValidKey(const QString& key);
    static bool IsValidValue(const QString& value);

private:
    // Keeps the outcome of a change; true when it succeeded.
    bool Done(int error);

    QString m_path;
    int m_error = 0;
};
