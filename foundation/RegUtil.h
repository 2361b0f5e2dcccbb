#pragma once

#include "RegistryHive.h"

#include <QString>

// Reads and writes the two storage-path settings, RootPath and FolderPath,
// either in an INI file (mode 1, section "PATH") or in the registry key
// "Software\Quenfold\X-Brimvault\" (any other mode).
//
// A registry read takes the machine hive first: a value found there (put by
// an installer) is handed out once and then blanked, or, when the machine
// hive cannot be written, remembered as taken in the user hive. Otherwise the
// user hive is read. Writes reach the user hive only.
class CRegUtil {
public:
    static const QString kSettingsKey;
    // The INI section and the value names of the two settings.
    static const QString kPathSection;
    static const QString kRootPathName;
    static const QString kFolderPathName;

    virtual ~CRegUtil();

    // INI mode: the stored value or an empty text (defaultValue is not used).
    // Registry mode: the machine value once, else the user value, else defaultValue.
    QString LoadFolderPath(const QString& defaultValue, const QString& iniPath, int mode) const;
    QString LoadRootPath(const QString& iniPath, int mode, const QString& defaultValue = QString()) const;
    bool SaveFolderPath(const QString& value, const QString& iniPath, int mode) const;
    bool SaveRootPath(const QString& value, const QString& iniPath, int mode) const;

    // The value, or defaultValue when the key is missing or empty.
    static QString ReadIniString(const QString& iniPath, const QString& section, const QString& key,
                                 const QString& defaultValue);
    // FALSE when the value could not be written; errno then says why.
    static bool WriteIniString(const QString& iniPath, const QString& section, const QString& key,
                               const QString& value);

    // TRUE with the text of a string value. A missing key is made first; when
    // it cannot be made the result is FALSE and value is untouched. Otherwise a
    // missing value gives FALSE, and value becomes defaultValue unless that is
    // a null text (then value is untouched).
    static bool QueryStringValue(RegistryHive::Root root, const QString& subKey, const QString& valueName,
                                 const QString& defaultValue, QString& value);
    static bool StoreStringValue(RegistryHive::Root root, const QString& subKey, const QString& valueName,
                                 const QString& value);

    // TRUE when the path names an item directly below the file-system root ("/Name").
    static bool IsInDriveRoot(const QString& path);

private:
    QString LoadPath(const QString& name, const QString& defaultValue, const QString& iniPath,
                     int mode) const;
    bool SavePath(const QString& name, const QString& value, const QString& iniPath, int mode) const;
    // The machine hive's value of name the first time it is seen, else "".
    static QString TakeMachineValue(const QString& name);
};
