#pragma once

#include "RegistryHive.h"

#include <QString>

// One registry key: a root hive and a key path below it. The key is opened
// afresh for every read, so it always sees the hive's current state.
class CRegistryKey {
public:
    // The results kept in LastError.
    enum : long { Success = 0, NotFound = 2, AccessDenied = 5 };

    CRegistryKey() = default;

    // Back to the root of the current user's hive.
    void Reset();
    // Only the four hives are roots; anything else is refused and the root stays.
    bool SetRootKey(RegistryHive::Root root);
    // Makes the key current: an empty path is the root itself; otherwise the
    // key must exist, or is made when create is set. On failure the current
    // key stays.
    bool SetKey(const QString& subKey, bool create);

    // The type of the value of the current key, 0 when it cannot be read.
    unsigned GetValueType(const QString& name);
    // The text of a string value (also one with variables, unexpanded);
    // defaultValue for a missing value or one of another type.
    QString ReadString(const QString& name, const QString& defaultValue);

    long LastError() const { return m_lastError; }
    RegistryHive::Root Root() const { return m_root; }
    const QString& SubKey() const { return m_subKey; }

private:
    long m_lastError = Success;
    RegistryHive::Root m_root = RegistryHive::CurrentUser;
    QString m_subKey;
};
