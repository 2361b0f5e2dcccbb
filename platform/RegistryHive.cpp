/*
 * Maps registry keys and values onto an INI file through ProfileIni. Section turns a key path into
 * a section name, valueName turns an empty value name into "@", and encode and decode turn a Value
 * into a tagged line and back. FilePath chooses the user or machine file by root; the Users root
 * has none. Every call builds a fresh ProfileIni on that path, so nothing is cached between calls.
 * Changing calls pass Writable first, which reads the process-wide machine read-only flag.
 */
#include "RegistryHive.h"

#include "PlatformPaths.h"
#include "ProfileIni.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

// Shared by all threads and all LocalMachine hives. Only Writable reads it, so reads of the
// machine hive still work while it is set.
std::atomic<bool> g_machineReadOnly{false};

const QString kFileName = QStringLiteral("registry.ini");
const QString kDefaultValueName = QStringLiteral("@");
const QLatin1String kStringTag("sz:");
const QLatin1String kExpandTag("expand:");
const QLatin1String kDwordTag("dword:");
const QLatin1String kBinaryTag("hex:");

QString valueName(const QString& name) {
    return name.isEmpty() ? kDefaultValueName : name;
}

// True when the section is the key itself or one of the keys below it.
bool isAtOrBelow(const QString& section, const QString& key) {
    // The backslash after the key keeps a sibling out: for key "Software\A", "Software\A\B"
    // matches but "Software\AB" does not. Case is ignored, as ProfileIni ignores it for section
    // names.
    return section.compare(key, Qt::CaseInsensitive) == 0 ||
           section.startsWith(key + QLatin1Char('\\'), Qt::CaseInsensitive);
}

bool startsWithTag(const QString& text) {
    return text.startsWith(kStringTag) || text.startsWith(kExpandTag) || text.startsWith(kDwordTag) ||
           text.startsWith(kBinaryTag);
}

QString encode(const RegistryHive::Value& value) {
    switch (value.type) {
    case RegistryHive::String:
        // A string that starts with a tag gets "sz:" in front, so decode does not take it for
        // another type. "hex:zz" is stored as "sz:hex:zz", and "sz:x" as "sz:sz:x"; each reads
        // back by stripping one "sz:".
        return startsWithTag(value.text) ? kStringTag + value.text : value.text;
    case RegistryHive::ExpandString:
        return kExpandTag + value.text;
    case RegistryHive::Dword:
        // Always eight lowercase hex digits, e.g. 1 is stored as "dword:00000001".
        return kDwordTag + QString::asprintf("%08x", value.number);
    case RegistryHive::Binary: {
        QString text = kBinaryTag;
        // Two hex digits per byte with commas between: {0x01, 0xff} gives "hex:01,ff", and no
        // bytes gives just "hex:".
        for (qsizetype i = 0; i < value.bytes.size(); ++i)
            text += QString::asprintf(i ? ",%02x" : "%02x", static_cast<unsigned char>(value.bytes[i]));
        return text;
    }
    case RegistryHive::None:
        break;
    }
    // None encodes to nothing; WriteValue refuses None before it gets here.
    return QString();
}

std::optional<RegistryHive::Value> decode(const QString& text) {
    RegistryHive::Value value;
    if (text.startsWith(kDwordTag)) {
        const QString digits = text.mid(kDwordTag.size());
        bool ok = false;
        // More than eight digits, or none at all, leaves ok false, so the line reads as no value
        // rather than as a truncated number.
        value.number = digits.size() <= 8 ? digits.toUInt(&ok, 16) : 0;
        if (!ok)
            return std::nullopt;
        value.type = RegistryHive::Dword;
    } else if (text.startsWith(kBinaryTag)) {
        value.type = RegistryHive::Binary;
        const QString list = text.mid(kBinaryTag.size());
        // Empty parts are skipped, so "hex:" gives zero bytes. A single part that is not hex or
        // exceeds 0xff makes the whole value unreadable.
        for (const QString& pair : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const uint byte = pair.trimmed().toUInt(&ok, 16);
            if (!ok || byte > 0xff)
                return std::nullopt;
            value.bytes.append(static_cast<char>(byte));
        }
    } else if (text.startsWith(kExpandTag)) {
        value.type = RegistryHive::ExpandString;
        value.text = text.mid(kExpandTag.size());
    } else {
        // Text without a known tag is a plain string.
        value.type = RegistryHive::String;
        value.text = text.startsWith(kStringTag) ? text.mid(kStringTag.size()) : text;
    }
    return value;
}

} // namespace

void RegistryHive::SetMachineReadOnly(bool readOnly) {
    g_machineReadOnly = readOnly;
}

QString RegistryHive::FilePath() const {
    // ClassesRoot uses the user file. Section puts its keys under "Software\Classes", so both
    // roots see the same sections.
    switch (m_root) {
    case ClassesRoot:
    case CurrentUser:
        return PlatformPaths::Join(PlatformPaths::ConfigDir(), kFileName);
    case LocalMachine:
        return PlatformPaths::Join(PlatformPaths::MachineConfigDir(), kFileName);
    case Users:
        break;
    }
    return QString();
}

QString RegistryHive::Section(const QString& subKey) const {
    // Empty parts are dropped, so "\Software\\X\" becomes "Software\X", and "" or "\" names the
    // root. For ClassesRoot the root stays "", because the prefix is added only to a non-empty
    // path.
    QStringList parts = subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // The classes root is the user's own view of "Software\Classes".
    if (m_root == ClassesRoot && !parts.isEmpty())
        parts = QStringList{QStringLiteral("Software"), QStringLiteral("Classes")} + parts;
    return parts.join(QLatin1Char('\\'));
}

bool RegistryHive::Writable() const {
    const QString file = FilePath();
    if (file.isEmpty() || (m_root == LocalMachine && g_machineReadOnly))
        return false;
    const QString folder = QFileInfo(file).path();
    // The folder is created here even when a later check refuses the change.
    if (!PlatformPaths::MakePath(folder))
        return false;
    // A change replaces the file through a new file in its folder, so this process must be allowed to make
    // entries there; a hive file that is read-only for it stays unchanged as well.
    if (::access(PlatformPaths::ToFs(folder).c_str(), W_OK | X_OK) != 0)
        return false;
    // A file that is not there yet counts as writable, since the first change creates it.
    return ::access(PlatformPaths::ToFs(file).c_str(), W_OK) == 0 || errno == ENOENT;
}

bool RegistryHive::KeyExists(const QString& subKey) const {
    const QString section = Section(subKey);
    if (FilePath().isEmpty())
        return false;
    // The root exists whenever the root has a file, even before that file is written.
    if (section.isEmpty())
        return true;
    // A key exists also when only keys below it were ever written.
    const QStringList sections = ProfileIni(FilePath()).Sections();
    return std::any_of(sections.begin(), sections.end(),
                       [&](const QString& found) { return isAtOrBelow(found, section); });
}

bool RegistryHive::CreateKey(const QString& subKey) {
    const QString section = Section(subKey);
    // The root itself needs no section; this succeeds for any root that has a file.
    if (section.isEmpty())
        return !FilePath().isEmpty();
    // A key implied by keys below it is not given a section of its own.
    if (KeyExists(subKey))
        return true;
    return Writable() && ProfileIni(FilePath()).AddSection(section);
}

bool RegistryHive::DeleteKey(const QString& subKey) {
    const QString section = Section(subKey);
    if (section.isEmpty())
        return false; // the root stays
    // A key that is not there counts as deleted, and nothing is written.
    if (!KeyExists(subKey))
        return true;
    // The key goes with every key below it, as nothing can stay below a deleted key.
    return Writable() && ProfileIni(FilePath()).RemoveSections([&](const QString& found) {
        return isAtOrBelow(found, section);
    });
}

std::optional<RegistryHive::Value> RegistryHive::ReadValue(const QString& subKey, const QString& name) const {
    const QString section = Section(subKey);
    if (section.isEmpty() || FilePath().isEmpty())
        return std::nullopt;
    const std::optional<QString> text = ProfileIni(FilePath()).Read(section, valueName(name));
    // A stored line that does not decode reads as no value.
    return text ? decode(*text) : std::nullopt;
}

std::optional<QString> RegistryHive::ReadString(const QString& subKey, const QString& name) const {
    const std::optional<Value> value = ReadValue(subKey, name);
    // Dword and Binary values give nothing here.
    if (!value || (value->type != String && value->type != ExpandString))
        return std::nullopt;
    return value->text;
}

bool RegistryHive::WriteValue(const QString& subKey, const QString& name, const Value& value) {
    const QString section = Section(subKey);
    // The root holds no values in this layout, and None has no encoding.
    if (section.isEmpty() || value.type == None || !Writable())
        return false;
    return ProfileIni(FilePath()).Write(section, valueName(name), encode(value));
}

bool RegistryHive::WriteString(const QString& subKey, const QString& name, const QString& text) {
    Value value;
    value.type = String;
    value.text = text;
    return WriteValue(subKey, name, value);
}

bool RegistryHive::DeleteValue(const QString& subKey, const QString& name) {
    const QString section = Section(subKey);
    // A stored value that does not decode can be deleted too.
    if (section.isEmpty() || FilePath().isEmpty() || !ProfileIni(FilePath()).Read(section, valueName(name)))
        return false;
    // Reached only when the value was found, so a missing value gives false here, although
    // ProfileIni::RemoveKey alone reports success for it.
    return Writable() && ProfileIni(FilePath()).RemoveKey(section, valueName(name));
}
