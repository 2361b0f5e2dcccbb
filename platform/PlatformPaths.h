#pragma once

#include <QString>

#include <filesystem>

#include <string>
#include <string_view>

// Where the program keeps its files, and the one way to put paths together.
//
// The folders follow the XDG base directories of the user ($XDG_CONFIG_HOME,
// $XDG_STATE_HOME, $XDG_CACHE_HOME, each with its usual default under $HOME)
// with "Quenfold/X-Brimvault" below them. Tests replace every location at once
// with ScopedPlatformRoot so that nothing outside a temporary folder is touched.
//
// The getters only name folders; they never create them.
class PlatformPaths {
public:
    // Every location the program asks for. An empty field means "not known".
    struct Locations {
        QString config;        // settings: the user's registry hive, Brimvault_Client.ini
        QString machineConfig; // machine-wide settings (read-only for users)
        QString state;         // dated logs, bridge log
        QString cache;         // scratch files
        QString temp;          // the user's temporary folder
        QString documents;
        QString desktop;
        QString program; // folder of the running program (bundles, viewer)
    };

    // The program's settings file: storage paths, debug switch, language
    // choice. One spelling everywhere, since names are case-sensitive here.
    static constexpr const char* kSettingsFileName = "Brimvault_Client.ini";

    static QString ConfigDir();
    // kSettingsFileName in ConfigDir.
    static QString SettingsFile();
    static QString MachineConfigDir();
    static QString StateDir();
    static QString CacheDir();
    static QString TempDir();
    static QString DocumentsDir();
    static QString DesktopDir();
    static QString ProgramDir();

    // The locations of this process (or the installed override).
    static Locations Current();
    // Replaces every location until Reset; for tests.
    static void Override(const Locations& locations);
    static void Reset();
    // All locations below one folder: root/config, root/machine, root/state, ...
    static Locations UnderRoot(const QString& root);

    // Joins two pieces with exactly one "/" between them. Either piece may be
    // empty. Backslashes are not separators here: convert them before joining.
    static QString Join(const QString& base, const QString& piece);
    static std::string Join(std::string_view base, std::string_view piece);

    // True when the text can be used as one file or folder name taken from
    // outside: not empty, not "." or "..", and without "/", "\" or NUL.
    static bool IsSafeComponent(const QString& name);
    static bool IsSafeComponent(std::string_view name);

    // base joined with name when name is a safe component, else an empty text.
    static QString JoinComponent(const QString& base, const QString& name);

    // True when the text holds a control character (NUL, line feed, U+0001,
    // U+0085, ...), which would show broken in listings, logs and boxes.
    static bool HasControlCharacter(const QString& text);

    // path is folder or lies below it, compared by whole components after
    // "." and repeated "/" are cleaned away.
    static bool IsSameOrInside(const QString& path, const QString& folder);

    // A path as the file system takes it (the file-name encoding, UTF-8), and back.
    static std::filesystem::path ToFs(const QString& path);
    static QString FromFs(const std::filesystem::path& path);

    // Creates the folder and its parents (mode 0700 for the new ones).
    static bool MakePath(const QString& folder);
};

// Points PlatformPaths at a folder for the lifetime of a scope; for tests.
class ScopedPlatformRoot {
public:
    explicit ScopedPlatformRoot(const QString& root) {
        PlatformPaths::Override(PlatformPaths::UnderRoot(root));
    }
    ~ScopedPlatformRoot() { PlatformPaths::Reset(); }
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;
};
