/*
 * Holds a root and a key path as plain state and opens a RegistryHive for each call. SetRootKey
 * and SetKey change which key later reads use. Each read and each non-empty SetKey records its
 * outcome in m_lastError.
 */
#include "RegistryKey.h"

void CRegistryKey::Reset() {
    m_root = RegistryHive::CurrentUser;
    m_subKey.clear();
}

bool CRegistryKey::SetRootKey(RegistryHive::Root root) {
    // The switch has no default, so any value outside the four roots falls through to the refusal.
    switch (root) {
    case RegistryHive::ClassesRoot:
    case RegistryHive::CurrentUser:
    case RegistryHive::LocalMachine:
    case RegistryHive::Users:
        m_root = root;
        return true;
    }
    return false;
}

bool CRegistryKey::SetKey(const QString& subKey, bool create) {
    // The empty path succeeds without touching the registry and leaves m_lastError as it was.
    if (subKey.isEmpty()) {
        m_subKey.clear();
        return true;
    }
    RegistryHive hive(m_root);
    if (create) {
        // A failed create is always reported as AccessDenied, whatever the hive's real reason was.
        m_lastError = hive.CreateKey(subKey) ? Success : AccessDenied;
    } else {
        m_lastError = hive.KeyExists(subKey) ? Success : NotFound;
    }
    if (m_lastError != Success)
        return false;
    m_subKey = subKey;
    return true;
}

unsigned CRegistryKey::GetValueType(const QString& name) {
    const auto value = RegistryHive(m_root).ReadValue(m_subKey, name);
    m_lastError = value ? Success : NotFound;
    // A missing value yields RegistryHive::None together with NotFound in m_lastError.
    return value ? value->type : RegistryHive::None;
}

QString CRegistryKey::ReadString(const QString& name, const QString& defaultValue) {
    const auto text = RegistryHive(m_root).ReadString(m_subKey, name);
    m_lastError = text ? Success : NotFound;
    return text ? *text : defaultValue;
}
