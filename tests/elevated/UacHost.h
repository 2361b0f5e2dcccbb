/*
 * Provides a test fixture that loads the component's library once per process and creates a fresh
 * object through its class factory in each SetUp. The registry and data locations are pointed into
 * a temporary directory before the object exists, and restored in TearDown after it is released.
 * Ref and Bstr own interface pointers and BSTRs so that failing assertions do not leak them.
 * HostSite stands in for the host's user interface and is handed to the object by useSite.
 */
#pragma once
// A host of the store-operations component: it loads the shared library with
// dlopen and uses nothing but its four exports, the class object and the
// object's interfaces. The tests of each group of methods share it.
#include "BrimvaultUAC.h"
#include "PlatformPaths.h"
#include "ProfileIni.h"
#include "RegistryHive.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Lets gtest print QString values as quoted text in failure messages instead of as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// ---- the loaded library ----

struct Library {
    void* handle = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;

    // The function-local static loads the library once, on first use, and never unloads it. If
    // dlopen fails, handle and every pointer stay null, and SetUp reports dlerror(). A missing
    // export leaves only its own pointer null.
    static Library& get() {
        static Library library = [] {
            Library l;
            l.handle = ::dlopen(BRIMVAULTUAC_PATH, RTLD_NOW | RTLD_LOCAL);
            if (l.handle) {
                l.canUnloadNow = reinterpret_cast<HRESULT (*)()>(::dlsym(l.handle, "DllCanUnloadNow"));
                l.getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
                    ::dlsym(l.handle, "DllGetClassObject"));
                l.registerServer = reinterpret_cast<HRESULT (*)()>(::dlsym(l.handle, "DllRegisterServer"));
                l.unregisterServer =
                    reinterpret_cast<HRESULT (*)()>(::dlsym(l.handle, "DllUnregisterServer"));
            }
            return l;
        }();
        return library;
    }
};

// Holds one interface reference.
template <class I> struct Ref {
    // Ref releases its reference on reset and destruction. out() and put() release any held
    // reference before a callee writes a new one, so one Ref can be reused without leaking.
    // Copying is deleted so a reference is never released twice.
    I* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    void** out() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
    I** put() {
        reset();
        return &p;
    }
    I* operator->() const { return p; }
};

struct Bstr {
    // Owns one BSTR built from the QString's UTF-16 units with an explicit length, so embedded
    // NULs are kept. out() frees the old string first. text() maps a null BSTR to a null QString,
    // and the conversion to BSTR lends the string without giving up ownership.
    BSTR p = nullptr;
    Bstr() = default;
    explicit Bstr(const QString& text)
        : p(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(p); }
    BSTR* out() {
        SysFreeString(p);
        p = nullptr;
        return &p;
    }
    QString text() const { return p ? QString::fromUtf16(p, SysStringLen(p)) : QString(); }
    operator BSTR() const { return p; }
};

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The UTF-8 byte-order mark as raw bytes, for building or comparing stored files.
const std::string kBom = "\xEF\xBB\xBF";

// The host's user interface: records every box and answers the Save-As dialog from a script.
class HostSite final : public IBrimvaultUACHost {
public:
    struct Box {
        QString text;
        QString caption;
        UINT flags;
    };
    std::vector<Box> boxes;
    bool confirmSaveAs = false;
    QStringList saveAsAsked;

    // Hands out this object only for IUnknown and the host interface, adding a reference; any
    // other IID gets a null object and E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IBrimvaultUACHost) {
            *object = static_cast<IBrimvaultUACHost*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count is only tracked: the site is a fixture member, so Release never deletes it.
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT ShowMessage(BSTR text, BSTR caption, UINT flags) override {
        boxes.push_back({QString::fromUtf16(text), QString::fromUtf16(caption), flags});
        return S_OK;
    }
    // Records all four arguments. Unless confirmSaveAs is set, it returns S_FALSE and leaves both
    // out parameters untouched. Otherwise it allocates a fixed title and path, which the caller
    // then owns.
    HRESULT SaveFileDialog(BSTR fileName, BSTR filter, BSTR title, BSTR folder, BSTR* fileTitle,
                           BSTR* filePath) override {
        saveAsAsked = {QString::fromUtf16(fileName), QString::fromUtf16(filter), QString::fromUtf16(title),
                       QString::fromUtf16(folder)};
        if (!confirmSaveAs)
            return S_FALSE;
        *fileTitle = SysAllocString(u"chosen.eml");
        *filePath = SysAllocString(u"/home/me/chosen.eml");
        return S_OK;
    }
    ULONG references = 0;
};

class UacHostTest : public ::testing::Test {
protected:
    // The environment is redirected before the object is created, so the library sees the
    // temporary hives from its first call. The machine's XDG_CONFIG_DIRS is saved first so
    // TearDown can restore it.
    void SetUp() override {
        ASSERT_NE(Library::get().handle, nullptr) << ::dlerror();
        ASSERT_TRUE(tmp.isValid());
        dir = fs::path(tmp.path().toStdString());
        // The library and this host find the registry hives and the trash here.
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (const char* machine = std::getenv("XDG_CONFIG_DIRS"))
            machineConfig = machine;
        ::setenv("XDG_CONFIG_DIRS", (dir / "machine").c_str(), 1);
        ASSERT_EQ(Library::get().getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBrimvaultUACreg, uac.out()), S_OK);
        // The store directory, plus a file with known contents outside it, which tests can check
        // afterwards.
        fs::create_directories(dir / "store");
        fs::create_directories(dir / "outside");
        writeBytes(dir / "outside" / "keep.eml", "outside");
    }
    // The object and factory are released before the environment changes back. XDG_CONFIG_HOME and
    // XDG_DATA_HOME are unset rather than restored, and XDG_CONFIG_DIRS gets its saved value if it
    // had one.
    void TearDown() override {
        uac.reset();
        factory.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        if (machineConfig)
            ::setenv("XDG_CONFIG_DIRS", machineConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_DIRS");
    }

    QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }
    Bstr text(const fs::path& p) const { return Bstr(path(p)); }

    // Gives the object the host's user interface (it lives longer than the object).
    void useSite() {
        Ref<IObjectWithSite> withSite;
        // The object must offer IObjectWithSite; SetSite gets a raw pointer to the fixture's site.
        ASSERT_EQ(uac->QueryInterface(IID_IObjectWithSite, withSite.out()), S_OK);
        ASSERT_EQ(withSite->SetSite(&site), S_OK);
    }

    QTemporaryDir tmp;
    fs::path dir;
    std::optional<std::string> machineConfig;
    // site is declared before factory and uac, and members are destroyed in reverse order, so the
    // object is released while the site still exists.
    HostSite site;
    Ref<IClassFactory> factory;
    Ref<IBrimvaultUACreg> uac;
};

} // namespace
