#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user and machine registry hives, kept as INI files: the user hive in the
// user's settings folder, the machine hive in the machine-wide settings
// folder (PlatformPaths), both named "registry.ini". A key is a section whose
// name is the key path with "\" between the parts ("Software\Quenfold\X-Brimvault");
// a value is a line of that section, "@" standing for the key's default value.
//
// Values are stored as their text; other types carry a tag:
//   RootPath=/home/me/Mail        a string
//   Path=expand:$HOME/bin         a string with variables
//   Enabled=dword:00000001        a 32-bit number
//   Blob=hex:01,ff                bytes
// and a string that itself starts with such a tag is written as "sz:" + text.
//
// Key paths only ever name sections: nothing read from a hive or given as a
// key or value name becomes a file path.
class RegistryHive {
public:
    enum Root : int { ClassesRoot, CurrentUser, LocalMachine, Users };
    // Numbered as the platform's value types.
    enum ValueType : unsigned { None = 0, String = 1, ExpandString = 2, Binary = 3, Dword = 4 };

    struct Value {
        ValueType type = None;
        QString text;       // String, ExpandString
        QByteArray bytes;   // Binary
        quint32 number = 0; // Dword
    };

    explicit RegistryHive(Root root) : m_root(root) {}

    Root root() const { return m_root; }
    // The hive file; empty for a root that has none here (Users).
    QString FilePath() const;

    // The empty key path names the root, which always exists. A key exists
    // also when only keys below it were written; deleting a key deletes the
    // keys below it too.
    bool KeyExists(const QString& subKey) const;
    bool CreateKey(const QString& subKey);
    bool DeleteKey(const QString& subKey);

    std::optional<Value> ReadValue(const QString& subKey, const QString& name) const;
    // The text of a String or ExpandString value.
    std::optional<QString> ReadString(const QString& subKey, const QString& name) const;
    bool WriteValue(const QString& subKey, const QString& name, const Value& value);
    bool WriteString(const QString& subKey, const QString& name, const QString& text);
    bool DeleteValue(const QString& subKey, const QString& name);

    // True when this process may change the hive: it may write in the hive's
    // folder and, when the file exists, the file itself (so the machine hive
    // only with administrator rights). Creates the hive's folder when it is
    // missing.
    bool Writable() const;

    // Makes the machine hive refuse every change, as it does for a user
    // without administrator rights; for tests running as root.
    static void SetMachineReadOnly(bool readOnly);

private:
    // The section of a key path ("" for the root itself).
    QString Section(const QString& subKey) const;

    Root m_root;
};
