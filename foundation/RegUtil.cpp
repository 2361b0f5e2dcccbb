/*
 * Loads and saves the RootPath and FolderPath settings. Each public method goes through LoadPath
 * or SavePath, which pick the INI file or the registry by mode. Registry loads first try
 * TakeMachineValue, which hands out a machine-hive value once, and only then read the user hive
 * through QueryStringValue. The static helpers open a fresh ProfileIni or RegistryHive on every
 * call and keep no state between calls.
 */
#include "RegUtil.h"

#include "ProfileIni.h"

#include <cerrno>

namespace {

// Only this exact mode selects the INI file; every other value selects the registry.
constexpr int kIniMode = 1;
// The user-hive value that remembers a machine value already handed out.
QString takenMarker(const QString& name) {
    // For example, name "RootPath" gives the user value "TakenMachineRootPath", which holds the
    // machine value last handed out.
    return QStringLiteral("TakenMachine") + name;
}

} // namespace

const QString CRegUtil::kSettingsKey = QStringLiteral("Software\\Quenfold\\X-Brimvault\\");
const QString CRegUtil::kPathSection = QStringLiteral("PATH");
const QString CRegUtil::kRootPathName = QStringLiteral("RootPath");
const QString CRegUtil::kFolderPathName = QStringLiteral("FolderPath");

CRegUtil::~CRegUtil() = default;

QString CRegUtil::LoadFolderPath(const QString& defaultValue, const QString& iniPath, int mode) const {
    return LoadPath(kFolderPathName, defaultValue, iniPath, mode);
}

QString CRegUtil::LoadRootPath(const QString& iniPath, int mode, const QString& defaultValue) const {
    return LoadPath(kRootPathName, defaultValue, iniPath, mode);
}

bool CRegUtil::SaveFolderPath(const QString& value, const QString& iniPath, int mode) const {
    return SavePath(kFolderPathName, value, iniPath, mode);
}

bool CRegUtil::SaveRootPath(const QString& value, const QString& iniPath, int mode) const {
    return SavePath(kRootPathName, value, iniPath, mode);
}

QString CRegUtil::LoadPath(const QString& name, const QString& defaultValue, const QString& iniPath,
                           int mode) const {
    if (mode == kIniMode)
        return ReadIniString(iniPath, kPathSection, name, QString());
    const QString machineValue = TakeMachineValue(name);
    if (!machineValue.isEmpty())
        return machineValue;
    QString value;
    // An empty but non-null default makes a missing user value come back as an empty, non-null
    // text. Value stays null only when the key can be neither opened nor made.
    QueryStringValue(RegistryHive::CurrentUser, kSettingsKey, name,
                     defaultValue.isNull() ? QString("") : defaultValue, value);
    return value;
}

bool CRegUtil::SavePath(const QString& name, const QString& value, const QString& iniPath, int mode) const {
    if (mode == kIniMode)
        return WriteIniString(iniPath, kPathSection, name, value);
    return StoreStringValue(RegistryHive::CurrentUser, kSettingsKey, name, value);
}

QString CRegUtil::TakeMachineValue(const QString& name) {
    QString value;
    // A missing or empty machine value means there is nothing to hand out, and the caller falls
    // back to the user hive.
    if (!QueryStringValue(RegistryHive::LocalMachine, kSettingsKey, name, QString(), value) ||
        value.isEmpty())
        return QString();
    RegistryHive user(RegistryHive::CurrentUser);
    // A marker equal to the machine value means this same value was handed out before while
    // blanking failed. If the machine value later changes, for example from "/data" to "/srv", the
    // marker no longer matches and the new value is handed out once more.
    if (user.ReadString(kSettingsKey, takenMarker(name)) == value)
        return QString();
    // The machine value is blanked first. The marker is written only when that blanking fails, so
    // a later call finds either an empty machine value or a matching marker.
    if (!StoreStringValue(RegistryHive::LocalMachine, kSettingsKey, name, QString()))
        user.WriteString(kSettingsKey, takenMarker(name), value);
    return value;
}

QString CRegUtil::ReadIniString(const QString& iniPath, const QString& section, const QString& key,
                                const QString& defaultValue) {
    const std::optional<QString> value = ProfileIni(iniPath).Read(section, key);
    // An empty stored text counts as missing, so it yields defaultValue just like an absent key.
    return value && !value->isEmpty() ? *value : defaultValue;
}

bool CRegUtil::WriteIniString(const QString& iniPath, const QString& section, const QString& key,
                              const QString& value) {
    ProfileIni ini(iniPath);
    if (ini.Write(section, key, value))
        return true;
    // The error is copied into errno so that callers, who only get a bool, can still learn why the
    // write failed.
    errno = ini.LastError();
    return false;
}

bool CRegUtil::QueryStringValue(RegistryHive::Root root, const QString& subKey, const QString& valueName,
                                const QString& defaultValue, QString& value) {
    // The key is opened, or made when it is missing; a key that can be neither
    // leaves the value untouched.
    RegistryHive hive(root);
    // Reading can create the key, so a load has the side effect of leaving an empty key behind.
    if (!hive.KeyExists(subKey) && !hive.CreateKey(subKey))
        return false;
    const std::optional<QString> stored = hive.ReadString(subKey, valueName);
    if (stored) {
        value = *stored;
        return true;
    }
    // A null default tells the caller that value must stay as it was. The result is false either
    // way, because nothing was stored.
    if (!defaultValue.isNull())
        value = defaultValue;
    return false;
}

bool CRegUtil::StoreStringValue(RegistryHive::Root root, const QString& subKey, const QString& valueName,
                                const QString& value) {
    return RegistryHive(root).WriteString(subKey, valueName, value);
}

bool CRegUtil::IsInDriveRoot(const QString& path) {
    // "/Music" has its only slash at index 0, so the result is true. "/" is too short, "/a/b" has
    // its last slash at 2, and "Music" gives -1, so all three are false.
    return path.size() > 1 && path.lastIndexOf(QLatin1Char('/')) == 0;
}
