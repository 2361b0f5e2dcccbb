/*
 * Works out the program's folders from the XDG variables, the home folder and /proc/self/exe,
 * unless a test has installed an override, in which case every getter answers from that copy. Each
 * getter calls Current again, so Override and Reset take effect on the next call, and system
 * locations are computed afresh from the environment each time. Join is the single path builder
 * behind every location. The component, control-character and containment checks let callers vet
 * names taken from outside before joining, and MakePath creates the resulting folders.
 */
#include "PlatformPaths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

// Appended below each base folder, so config, machineConfig, state and cache all end in it; temp,
// documents, desktop and program do not.
const QString kVendorFolder = QStringLiteral("Quenfold/X-Brimvault");

// Guards g_override; an empty optional means the system locations are used.
std::mutex g_mutex;
std::optional<PlatformPaths::Locations> g_override;

// An XDG variable counts only when it holds an absolute path.
QString xdgHome(const char* variable, const QString& fallbackBelowHome) {
    // An unset, empty or relative value such as "cfg" falls back to the home folder joined with
    // fallbackBelowHome.
    const QString value = qEnvironmentVariable(variable);
    if (value.startsWith(QLatin1Char('/')))
        return value;
    return PlatformPaths::Join(QDir::homePath(), fallbackBelowHome);
}

QString programFolder() {
    // Resolves the running binary's own path; an empty result leaves program unknown (empty).
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (exe.isEmpty())
        return QString();
    const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
    // A binary directly in "/" gives slash 0, so the folder is "/" rather than an empty text;
    // "/usr/bin/app" gives "/usr/bin".
    return slash <= 0 ? QStringLiteral("/") : exe.left(slash);
}

// Machine-wide settings live in the first folder of $XDG_CONFIG_DIRS (/etc/xdg by default).
QString xdgMachineConfig() {
    // Only the first non-empty entry is used, and only when absolute: ":/opt/xdg" gives
    // "/opt/xdg", while "rel:/opt/xdg" gives /etc/xdg.
    const QStringList dirs =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!dirs.isEmpty() && dirs.front().startsWith(QLatin1Char('/')))
        return dirs.front();
    return QStringLiteral("/etc/xdg");
}

PlatformPaths::Locations systemLocations() {
    PlatformPaths::Locations l;
    l.config = PlatformPaths::Join(xdgHome("XDG_CONFIG_HOME", QStringLiteral(".config")), kVendorFolder);
    l.machineConfig = PlatformPaths::Join(xdgMachineConfig(), kVendorFolder);
    l.state = PlatformPaths::Join(xdgHome("XDG_STATE_HOME", QStringLiteral(".local/state")), kVendorFolder);
    l.cache = PlatformPaths::Join(xdgHome("XDG_CACHE_HOME", QStringLiteral(".cache")), kVendorFolder);
    l.temp = QDir::tempPath();
    l.documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    l.desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    l.program = programFolder();
    return l;
}

// Serves std::u16string and std::string alike. Trailing slashes of base are dropped but its first
// character is kept, and leading slashes of piece are dropped, so "/a//" and "/b" give "/a/b",
// "///" and "x" give "/x". An empty side returns the other side unchanged, slashes included.
template <class Text> Text joinTexts(const Text& base, const Text& piece) {
    if (base.empty())
        return piece;
    if (piece.empty())
        return base;
    size_t baseEnd = base.size();
    while (baseEnd > 1 && base[baseEnd - 1] == '/')
        --baseEnd;
    size_t pieceStart = 0;
    while (pieceStart < piece.size() && piece[pieceStart] == '/')
        ++pieceStart;
    Text joined = base.substr(0, baseEnd);
    // A base reduced to "/" already ends in the separator; adding one would give "//x".
    if (joined != Text(1, '/'))
        joined += '/';
    joined += piece.substr(pieceStart);
    return joined;
}

} // namespace

PlatformPaths::Locations PlatformPaths::Current() {
    {
        // The lock covers only the copy of the override; systemLocations runs unlocked.
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    return systemLocations();
}

void PlatformPaths::Override(const Locations& locations) {
    std::lock_guard lock(g_mutex);
    g_override = locations;
}

void PlatformPaths::Reset() {
    std::lock_guard lock(g_mutex);
    g_override.reset();
}

// Root "/tmp/t" gives config "/tmp/t/config" and temp "/tmp/t/tmp"; nothing is created.
PlatformPaths::Locations PlatformPaths::UnderRoot(const QString& root) {
    Locations l;
    l.config = Join(root, QStringLiteral("config"));
    l.machineConfig = Join(root, QStringLiteral("machine"));
    l.state = Join(root, QStringLiteral("state"));
    l.cache = Join(root, QStringLiteral("cache"));
    l.temp = Join(root, QStringLiteral("tmp"));
    l.documents = Join(root, QStringLiteral("Documents"));
    l.desktop = Join(root, QStringLiteral("Desktop"));
    l.program = Join(root, QStringLiteral("program"));
    return l;
}

QString PlatformPaths::ConfigDir() {
    return Current().config;
}

QString PlatformPaths::SettingsFile() {
    // An unknown (empty) config folder makes this the bare file name, since Join returns piece
    // when base is empty.
    return Join(ConfigDir(), QLatin1String(kSettingsFileName));
}

QString PlatformPaths::MachineConfigDir() {
    return Current().machineConfig;
}
QString PlatformPaths::StateDir() {
    return Current().state;
}
QString PlatformPaths::CacheDir() {
    return Current().cache;
}
QString PlatformPaths::TempDir() {
    return Current().temp;
}
QString PlatformPaths::DocumentsDir() {
    return Current().documents;
}
QString PlatformPaths::DesktopDir() {
    return Current().desktop;
}
QString PlatformPaths::ProgramDir() {
    return Current().program;
}

QString PlatformPaths::Join(const QString& base, const QString& piece) {
    // Copied unit by unit: QString::fromStdU16String would drop a leading U+FEFF
    // and byte-swap a text that starts with U+FFFE.
    return QStringView(joinTexts(base.toStdU16String(), piece.toStdU16String())).toString();
}

std::string PlatformPaths::Join(std::string_view base, std::string_view piece) {
    return joinTexts(std::string(base), std::string(piece));
}

bool PlatformPaths::IsSafeComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The view has length 3 so that NUL is among the refused bytes; "a\b" and ".." are refused,
    // "..." is accepted.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool PlatformPaths::IsSafeComponent(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Checked per UTF-16 unit, with the same rules as the byte version.
    for (QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}

QString PlatformPaths::JoinComponent(const QString& base, const QString& name) {
    // An unsafe name gives an empty text, never base alone.
    return IsSafeComponent(name) ? Join(base, name) : QString();
}

bool PlatformPaths::HasControlCharacter(const QString& text) {
    // Category Cc is U+0000 to U+001F and U+007F to U+009F; format characters such as U+200E do
    // not count.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool PlatformPaths::IsSameOrInside(const QString& path, const QString& folder) {
    // Cleaning is textual and ignores links: "/a/b/../c" counts as inside "/a", while "/ab" does
    // not, because the prefix compared is "/a/". A folder of "/" already ends in a slash, so every
    // absolute path is inside it.
    const QString inner = QDir::cleanPath(path);
    const QString outer = QDir::cleanPath(folder);
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    return inner == outer ||
           inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

std::filesystem::path PlatformPaths::ToFs(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString PlatformPaths::FromFs(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

bool PlatformPaths::MakePath(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    // Calls mkdir on each prefix that ends before a "/", then on the whole path; starting at 1
    // keeps a leading "/" from giving an empty prefix. "/a/b" tries "/a", then "/a/b".
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray prefix = path.left(i);
        // EEXIST also comes back when the prefix is an existing file, so the final stat checks
        // that the whole path is a folder. Folders that already exist keep their mode.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}
