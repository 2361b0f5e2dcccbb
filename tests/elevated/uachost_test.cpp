// A host of the store-operations component: it loads the shared library with
// dlopen and uses nothing but its four exports, the class object and the
// object's interfaces.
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

// Google Test looks up a PrintTo overload for a value it must print, so a failed comparison of
// QString values shows the text as quoted UTF-8 instead of raw bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// ---- the loaded library ----

struct Library {
    // Null when dlopen failed; SetUp then stops each fixture test at its first assertion, and the
    // function pointers below stay null.
    void* handle = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;

    // The function-local static is built once per process, and the library is never closed. Its
    // object and lock counts therefore carry over from test to test, so every test must release
    // all it took before a library test expects DllCanUnloadNow to give S_OK.
    static Library& get() {
        static Library library = [] {
            Library l;
            // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here with
            // a dlerror message rather than at the first call. RTLD_LOCAL keeps the library's
            // symbols away from later loads.
            l.handle = ::dlopen(BRIMVAULTUAC_PATH, RTLD_NOW | RTLD_LOCAL);
            if (l.handle) {
                // dlsym gives null for a missing export; callers do not check the pointers, and
                // the export list itself is checked by the first library test.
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
    // Releases whatever is held before handing out the slot, so one Ref can be reused as the
    // out-parameter of several QueryInterface or CreateInstance calls without leaking. If the call
    // fails and writes null, p stays null.
    void** out() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
    // Same as out(), typed for methods whose out-parameter is I** rather than void**.
    I** put() {
        reset();
        return &p;
    }
    I* operator->() const { return p; }
};

// Owns one BSTR, freed on destruction; operator BSTR lends the pointer to a call without giving up
// ownership.
struct Bstr {
    BSTR p = nullptr;
    Bstr() = default;
    // Copies the UTF-16 units with an explicit length, so the string keeps every unit of the
    // QString, an embedded null included.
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
    // Reads by SysStringLen rather than up to a null, and a null BSTR reads as an empty QString.
    QString text() const { return p ? QString::fromUtf16(p, SysStringLen(p)) : QString(); }
    operator BSTR() const { return p; }
};

// Gives the command's standard output as one string, or an empty string when popen fails; the exit
// status is ignored.
std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// Whole file as raw bytes. A file that cannot be opened yields no characters, so the result is
// empty.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders and truncates the file before writing; write errors are not
// reported.
void writeBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The UTF-8 byte-order mark that the expectations below show in front of text the library writes.
const std::string kBom = "\xEF\xBB\xBF";

// Used as both the group and the user id of the unprivileged user named in the comment below.
constexpr uid_t kNobody = 65534;

// What work gave in a child process (in a process group of its own) that first dropped to the unprivileged
// user "nobody"; nullopt when the child could not drop its rights or did not finish within a minute.
std::optional<std::string> runAsNobody(const std::function<std::string()>& work) {
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of any program the work might start, so only this child
    // holds the write end and its exit ends the parent's reads.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    // Both the child and the parent call setpgid for the same group, so it is in place whichever
    // runs first; kill(-child) below then reaches anything the work started.
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(pipeEnds[0]);
        // Supplementary groups and the group id must be dropped before the user id, because after
        // setuid the process may no longer change them. Exit code 2 marks a failed drop.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        // The work runs in a forked copy of this process, so it sees the same loaded library and
        // objects, but nothing it changes in memory reaches the parent.
        const std::string output = work();
        // A short or failed write exits with 3, so a result is only returned when all of it went
        // down the pipe; the parent reads at the same time, so output longer than the pipe buffer
        // does not block forever.
        const bool written = ::write(pipeEnds[1], output.data(), output.size()) == ssize_t(output.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    // A failed fork has no child to wait for; the write end was already closed above, so only the
    // read end is left to close.
    if (child < 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    ::setpgid(child, child);
    std::string output;
    // One fixed deadline for the whole exchange; each poll waits only for the time left, so many
    // small reads cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        // poll gives 0 when the time is up and a negative value on error; either case ends the
        // reading with whatever output has come so far.
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        // read gives 0 at end of file, once every write end is closed, which happens when the
        // child exits.
        if (got <= 0)
            break;
        output.append(buffer, size_t(got));
    }
    ::close(pipeEnds[0]);
    ::kill(-child, SIGKILL); // a child that still runs has hung
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by the signal, or one that exited with 2 or 3, gives nullopt, and any partial
    // output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// The host's user interface: records every box and answers the Save-As dialog from a script.
class HostSite final : public IBrimvaultUACHost {
public:
    // One ShowMessage call, kept in the order the object made it.
    struct Box {
        QString text;
        QString caption;
        UINT flags;
    };
    std::vector<Box> boxes;
    // When false, SaveFileDialog acts as a cancelled dialog: it gives S_FALSE and writes neither
    // output.
    bool confirmSaveAs = false;
    // The four input strings of the most recent SaveFileDialog call, in parameter order.
    QStringList saveAsAsked;

    // Only IUnknown and the host interface are answered, both with the same pointer, so the object
    // sees one identity for the site.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IBrimvaultUACHost) {
            *object = static_cast<IBrimvaultUACHost*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    // Records the box and reports success without waiting for any answer.
    HRESULT ShowMessage(BSTR text, BSTR caption, UINT flags) override {
        boxes.push_back({QString::fromUtf16(text), QString::fromUtf16(caption), flags});
        return S_OK;
    }
    HRESULT SaveFileDialog(BSTR fileName, BSTR filter, BSTR title, BSTR folder, BSTR* fileTitle,
                           BSTR* filePath) override {
        // Recorded before the confirm check, so a cancelled dialog still shows what the object
        // asked for.
        saveAsAsked = {QString::fromUtf16(fileName), QString::fromUtf16(filter), QString::fromUtf16(title),
                       QString::fromUtf16(folder)};
        if (!confirmSaveAs)
            return S_FALSE;
        *fileTitle = SysAllocString(u"chosen.eml");
        *filePath = SysAllocString(u"/home/me/chosen.eml");
        return S_OK;
    }
    // Starts at zero and is changed only by AddRef and Release above.
    ULONG references = 0;
};

class UacHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // dlerror gives the reason the load failed when the handle is null.
        ASSERT_NE(Library::get().handle, nullptr) << ::dlerror();
        ASSERT_TRUE(tmp.isValid());
        // Each test gets a fresh temporary folder, so every hive, store and trash folder below
        // starts empty.
        dir = fs::path(tmp.path().toStdString());
        // The library and this host find the registry hives and the trash here.
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        // The outer value is saved so TearDown can restore it, because the machine-hive folder is
        // pointed into the temporary folder next.
        if (const char* machine = std::getenv("XDG_CONFIG_DIRS"))
            machineConfig = machine;
        ::setenv("XDG_CONFIG_DIRS", (dir / "machine").c_str(), 1);
        // The fixture keeps both the class object and the instance for the whole test; a test uses
        // factory for further instances, as the aggregation test does.
        ASSERT_EQ(Library::get().getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()),
                  S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBrimvaultUACreg, uac.out()), S_OK);
        fs::create_directories(dir / "store");
        fs::create_directories(dir / "outside");
        // A file outside the store: tests that place links to this folder read it back to show it
        // was left alone.
        writeBytes(dir / "outside" / "keep.eml", "outside");
    }
    void TearDown() override {
        // Releasing the object and then the class object leaves no lock behind, which the library
        // tests rely on because the library stays loaded between tests.
        uac.reset();
        factory.reset();
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // Puts back the value saved in SetUp, or removes the variable if there was none.
        if (machineConfig)
            ::setenv("XDG_CONFIG_DIRS", machineConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_DIRS");
    }

    // Goes through the narrow std::string form of the path, so the QString carries the path's own
    // bytes decoded as UTF-8.
    QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }
    // A new owned BSTR of the path; a temporary one passed straight to a method lives until the
    // end of that full expression.
    Bstr text(const fs::path& p) const { return Bstr(path(p)); }

    // Gives the object the host's user interface (it lives longer than the object).
    void useSite() {
        // Released when this function returns; the object keeps its own reference to the site,
        // which site.references counts.
        Ref<IObjectWithSite> withSite;
        ASSERT_EQ(uac->QueryInterface(IID_IObjectWithSite, withSite.out()), S_OK);
        // The object takes its references through the site's AddRef, and they are given back only
        // when the site is cleared.
        ASSERT_EQ(withSite->SetSite(&site), S_OK);
    }

    QTemporaryDir tmp;
    fs::path dir;
    // Empty when the variable was unset before the test.
    std::optional<std::string> machineConfig;
    // Declared before factory and uac, so it is destroyed after them and outlives every reference
    // the object holds.
    HostSite site;
    Ref<IClassFactory> factory;
    Ref<IBrimvaultUACreg> uac;
};

// ---- the library and its class object ----

TEST(UacLibraryTest, ExportsExactlyTheFourFunctionsAndNoWidgets) {
    // nm -D --defined-only lists the dynamic symbols the library defines, one per line, with the
    // name after the last space.
    std::istringstream symbols(runCommand("nm -D --defined-only " BRIMVAULTUAC_PATH));
    std::vector<std::string> names;
    for (std::string line; std::getline(symbols, line);)
        names.push_back(line.substr(line.rfind(' ') + 1));
    // nm sorts by name, so the four exports must appear in exactly this order, and any other
    // defined symbol fails the test.
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer"}));
    // readelf -d lists the NEEDED entries, so a search of its text shows which shared libraries
    // the library links against.
    const std::string needed = runCommand("readelf -d " BRIMVAULTUAC_PATH);
    EXPECT_NE(needed.find("libQt6Core"), std::string::npos);
    EXPECT_EQ(needed.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(needed.find("libQt6Gui"), std::string::npos);
}

// A string whose byte count does not fit the 32-bit length prefix cannot be made; the largest that fits
// keeps its length.
TEST(UacLibraryTest, StringLengthMustFitItsPrefix) {
    // 0x80000000 UTF-16 units are 0x100000000 bytes, one more than a 32-bit byte count can hold,
    // so no string is made.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    // Copies the first two units of the text and adds a terminating null at index 2.
    const BSTR text = SysAllocStringLen(u"abc", 2);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(text[2], u'\0');
    SysFreeString(text);
}

TEST(UacLibraryTest, LockCountFollowsObjectsClassObjectsAndServerLocks) {
    Library& library = Library::get();
    ASSERT_NE(library.handle, nullptr);
    // Holds only if every earlier test released all its references and server locks.
    EXPECT_EQ(library.canUnloadNow(), S_OK);

    Ref<IUnknown> none;
    // An interface ID passed where the class ID belongs is not a class the library serves, and the
    // out-parameter is set to null.
    EXPECT_EQ(library.getClassObject(IID_IBrimvaultUACreg, IID_IClassFactory, none.out()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(none.p, nullptr);
    EXPECT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IDispatch, none.out()), E_NOINTERFACE);
    EXPECT_EQ(library.canUnloadNow(), S_OK);

    Ref<IClassFactory> factory;
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()), S_OK);
    EXPECT_EQ(library.canUnloadNow(), S_FALSE); // a held class object keeps the library
    Ref<IBrimvaultUACreg> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBrimvaultUACreg, object.out()), S_OK);
    // A server lock counts on its own and keeps the library after the class object and the
    // instance are released.
    ASSERT_EQ(factory->LockServer(1), S_OK);
    factory.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    object.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE); // the server lock
    Ref<IClassFactory> again;
    // Asking the class object for IUnknown and then querying for the factory reaches the same
    // class object.
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IUnknown, again.out()), S_OK);
    ASSERT_EQ(again->QueryInterface(IID_IClassFactory, factory.out()), S_OK);
    again.reset();
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory.reset();
    EXPECT_EQ(library.canUnloadNow(), S_OK);

    // A failed creation leaves no lock behind.
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()), S_OK);
    Ref<IUnknown> failed;
    // The instance does not offer the class-factory interface, so creation fails with
    // E_NOINTERFACE and the out-parameter is null.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, failed.out()), E_NOINTERFACE);
    EXPECT_EQ(failed.p, nullptr);
    factory.reset();
    EXPECT_EQ(library.canUnloadNow(), S_OK);
}

// An enumerator of connection points keeps the library loaded after its object is gone, and so does its
// clone.
TEST(UacLibraryTest, EnumeratorsHoldTheLibrary) {
    Library& library = Library::get();
    ASSERT_NE(library.handle, nullptr);
    Ref<IClassFactory> factory;
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()), S_OK);
    Ref<IConnectionPointContainer> points;
    // The instance is asked for its connection-point container directly.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPointContainer, points.out()), S_OK);
    factory.reset();
    Ref<IEnumConnectionPoints> all;
    // The enumerator is taken while the object still exists; the object is released on the next
    // line.
    ASSERT_EQ(points->EnumConnectionPoints(all.put()), S_OK);
    points.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    Ref<IEnumConnectionPoints> clone;
    ASSERT_EQ(all->Clone(clone.put()), S_OK);
    all.reset();
    // The clone alone keeps the count above zero after the first enumerator is released.
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    clone.reset();
    EXPECT_EQ(library.canUnloadNow(), S_OK);
}

// An outer object that aggregates the component and answers IUnknown itself.
class Outer final : public IUnknown {
public:
    // Set by CreateInstance to the inner object's own IUnknown, which is not the outer object and
    // answers for the inner object alone.
    IUnknown* inner = nullptr;
    // Starts at 1 for the stack object itself; Release never deletes, so the counter only records
    // the traffic.
    ULONG references = 1;
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        // Every interface other than IUnknown comes from the inner object, which is how the
        // aggregate offers the component's interfaces.
        return inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
};

TEST_F(UacHostTest, QueryInterfaceKeepsOneIdentity) {
    Ref<IDispatch> dispatch;
    ASSERT_EQ(uac->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    // IDispatch and the object's own interface come back as the same pointer.
    EXPECT_EQ(static_cast<void*>(dispatch.p), static_cast<void*>(uac.p));
    Ref<IUnknown> unknown;
    Ref<IUnknown> unknownAgain;
    Ref<IConnectionPointContainer> points;
    ASSERT_EQ(uac->QueryInterface(IID_IUnknown, unknown.out()), S_OK);
    ASSERT_EQ(uac->QueryInterface(IID_IConnectionPointContainer, points.out()), S_OK);
    ASSERT_EQ(points->QueryInterface(IID_IUnknown, unknownAgain.out()), S_OK);
    // IUnknown asked through two different interfaces must give the same pointer, since IUnknown
    // is how an object's identity is compared.
    EXPECT_EQ(unknown.p, unknownAgain.p);

    // Preset to a non-null value (its own address) so the next check sees the call clear the
    // out-parameter to null.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(&point);
    EXPECT_EQ(points->FindConnectionPoint(IID_IBrimvaultUACreg, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    // A null out-parameter is refused with E_POINTER.
    EXPECT_EQ(points->FindConnectionPoint(IID_IBrimvaultUACreg, nullptr), E_POINTER);
    Ref<IEnumConnectionPoints> all;
    ASSERT_EQ(points->EnumConnectionPoints(all.put()), S_OK);
    IConnectionPoint* next[2] = {};
    // Preset to 7 so the check can see the enumerator write 0.
    ULONG fetched = 7;
    // The container has no connection points: asking for 2 gives S_FALSE, fetches none and leaves
    // both slots null.
    EXPECT_EQ(all->Next(2, next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    const IID classInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    const IID errorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    // Each of these interfaces is refused with E_NOINTERFACE and a null out-parameter.
    for (const IID& other : {classInfo, errorInfo, IID_IClassFactory}) {
        Ref<IUnknown> refused;
        EXPECT_EQ(uac->QueryInterface(other, refused.out()), E_NOINTERFACE);
        EXPECT_EQ(refused.p, nullptr);
    }
}

TEST_F(UacHostTest, AggregatedObjectDelegatesToItsOuterObject) {
    Outer outer;
    Ref<IUnknown> refused;
    // An aggregate may only ask for IUnknown when it is created, so any other interface gives
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBrimvaultUACreg, refused.out()), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    Ref<IBrimvaultUACreg> viaOuter;
    // Goes through Outer::QueryInterface, which hands the request to the inner object.
    ASSERT_EQ(outer.QueryInterface(IID_IBrimvaultUACreg, viaOuter.out()), S_OK);
    // The interface got through the outer object is not the inner object's own IUnknown.
    EXPECT_NE(static_cast<void*>(viaOuter.p), static_cast<void*>(outer.inner));
    Ref<IUnknown> identity;
    ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, identity.out()), S_OK);
    // Queried from an interface inside the aggregate, IUnknown gives the outer object.
    EXPECT_EQ(identity.p, &outer); // the aggregate's identity is the outer object
    const ULONG before = outer.references;
    viaOuter->AddRef();
    // Counting on an interface inside the aggregate goes to the outer object's counter.
    EXPECT_EQ(outer.references, before + 1);
    viaOuter->Release();
    identity.reset();
    viaOuter.reset();
    // Releasing the inner object's own IUnknown, the reference CreateInstance gave, ends the inner
    // object; the earlier resets only changed the outer counter.
    outer.inner->Release();
}

// ---- dispatch ----

TEST_F(UacHostTest, EveryNameMapsToItsDispatchId) {
    // The IDs skip 8, and the last three entries show that names are matched without regard to
    // case.
    const std::vector<std::pair<const char16_t*, DISPID>> names = {{u"WriteDefaultRootPath", 1},
                                                                   {u"WriteDefaultFolderPath", 2},
                                                                   {u"ReadDefaultFolderPath", 3},
                                                                   {u"ReadDefaultRootPath", 4},
                                                                   {u"ReadRegString", 5},
                                                                   {u"GetPathFromReg", 6},
                                                                   {u"DeleteFolder", 7},
                                                                   {u"DeleteFile", 9},
                                                                   {u"MakeIdxFile", 10},
                                                                   {u"ChangeReadStatus", 11},
                                                                   {u"RemoveMetaTagFromFile", 12},
                                                                   {u"CopyFile", 13},
                                                                   {u"readFileAtOnce", 14},
                                                                   {u"FileDlg", 15},
                                                                   {u"ChangeSubject", 16},
                                                                   {u"WriteTextFile", 17},
                                                                   {u"SetFileStatus", 18},
                                                                   {u"PasteFolder", 19},
                                                                   {u"SaveFileB64", 20},
                                                                   {u"WriteBinaryFile", 21},
                                                                   {u"RemoveMetaTagFromFile2", 22},
                                                                   {u"Rename", 23},
                                                                   {u"MakeFolder", 24},
                                                                   {u"DeleteAllIdx", 25},
                                                                   {u"deletefile", 9},
                                                                   {u"READFILEATONCE", 14},
                                                                   {u"getpathfromreg", 6}};
    for (const auto& [name, expected] : names) {
        // GetIDsOfNames takes an array of name pointers; each lookup passes an array of one.
        LPOLESTR names1[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        EXPECT_EQ(uac->GetIDsOfNames(IID_NULL, names1, 1, 0, &id), S_OK)
            << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(id, expected) << QString::fromUtf16(name).toStdString();
    }
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"DeleteFolders")};
    DISPID id = 0;
    // An unknown name gives DISP_E_UNKNOWNNAME and sets the ID slot, preset to 0, to
    // DISPID_UNKNOWN.
    EXPECT_EQ(uac->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // ID 8 belongs to no method, so invoking it gives DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(uac->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(UacHostTest, InvokeCallsTheMethodWithItsArgumentsAndResult) {
    // ReadRegString(key, value) -> text, arguments last one first.
    Bstr key("Software\\Host");
    Bstr value("Missing");
    VARIANT args[2] = {};
    args[0].vt = VT_BSTR;
    // args[0] is the last parameter (the value name) and args[1] the first (the key), because
    // dispatch arguments are passed in reverse order.
    args[0].bstrVal = value;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = key;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result = {};
    ASSERT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(QString::fromUtf16(result.bstrVal), ".");
    // The result string belongs to the caller.
    SysFreeString(result.bstrVal);

    // Only one of the two arguments is passed, which gives DISP_E_BADPARAMCOUNT.
    DISPPARAMS tooFew{args, nullptr, 1, 0};
    EXPECT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &tooFew, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    args[1].vt = VT_I4;
    args[1].lVal = 3;
    UINT bad = 99;
    // The key is now a number, which no text parameter takes.
    EXPECT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    // The argument-error slot gets index 1, the key's position in rgvarg, not its position in the
    // parameter list.
    EXPECT_EQ(bad, 1u);

    // MakeFolder(path, 0) through dispatch, with a number of type INT.
    const Bstr folder = text(dir / "store" / "made");
    VARIANT make[2] = {};
    // VT_INT is taken for the integer parameter just as VT_I4 is.
    make[0].vt = VT_INT;
    make[0].intVal = 0;
    make[1].vt = VT_BSTR;
    make[1].bstrVal = folder;
    DISPPARAMS makeParams{make, nullptr, 2, 0};
    // A null result pointer is allowed for a call whose result is not wanted.
    EXPECT_EQ(uac->Invoke(24, IID_NULL, 0, DISPATCH_METHOD, &makeParams, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(fs::is_directory(dir / "store" / "made"));
}

// Numbers, booleans and text holding a number become the parameter's integer; references (a scripting
// client's variables) are followed. ChangeReadStatus(file, row, flag) shows the flag it got: 1 sets "1".
TEST_F(UacHostTest, InvokeCoercesArgumentsAsAutomationDoes) {
    const fs::path eml = dir / "store" / "m.eml";
    const Bstr file = text(eml);
    // Spaces around the digit do not stop the text from being read as 1.
    const Bstr one(" 1 ");
    const Bstr word("one");
    LONG oneLong = 1;
    VARIANT heldNumber{};
    heldNumber.vt = VT_I4;
    heldNumber.lVal = 1;
    VARIANT heldText{};
    heldText.vt = VT_BSTR;
    heldText.bstrVal = one;
    struct Case {
        const char* name;
        VARIANT flag;
        HRESULT expected;
        char digit;
    };
    std::vector<Case> cases;
    // Each case starts from a zeroed VARIANT whose type and value are set by the given lambda.
    const auto add = [&](const char* name, WORD vt, auto set, HRESULT expected, char digit) {
        VARIANT flag{};
        flag.vt = vt;
        set(flag);
        cases.push_back({name, flag, expected, digit});
    };
    add(
        "I4", VT_I4, [](VARIANT& v) { v.lVal = 1; }, S_OK, '1');
    add(
        "I2", VT_I2, [](VARIANT& v) { v.iVal = 1; }, S_OK, '1');
    add(
        "UI1", VT_UI1, [](VARIANT& v) { v.bVal = 1; }, S_OK, '1');
    add(
        "UI4", VT_UI4, [](VARIANT& v) { v.ulVal = 1; }, S_OK, '1');
    // Fractions are rounded to the nearest integer: 0.6 becomes 1 and sets "1".
    add(
        "R8 rounded", VT_R8, [](VARIANT& v) { v.dblVal = 0.6; }, S_OK, '1');
    // A half goes to the even neighbour: 0.5 becomes 0, so the field stays "0".
    add(
        "R8 half to even", VT_R8, [](VARIANT& v) { v.dblVal = 0.5; }, S_OK, '0');
    add(
        "text of a number", VT_BSTR, [&](VARIANT& v) { v.bstrVal = one; }, S_OK, '1');
    // VARIANT_TRUE is -1, not 1, so the field stays "0".
    add(
        "true is -1", VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }, S_OK, '0');
    add(
        "nothing is 0", VT_EMPTY, [](VARIANT&) {}, S_OK, '0');
    add(
        "I4 by reference", VT_I4 | VT_BYREF, [&](VARIANT& v) { v.byref = &oneLong; }, S_OK, '1');
    add(
        "variable", VT_VARIANT | VT_BYREF, [&](VARIANT& v) { v.pvarVal = &heldNumber; }, S_OK, '1');
    add(
        "variable holding text", VT_VARIANT | VT_BYREF, [&](VARIANT& v) { v.pvarVal = &heldText; }, S_OK,
        '1');
    add(
        "text of no number", VT_BSTR, [&](VARIANT& v) { v.bstrVal = word; }, DISP_E_TYPEMISMATCH, '0');
    // 0x80000000 is one more than the largest LONG, 0x7FFFFFFF, so converting it overflows.
    add(
        "UI4 too large", VT_UI4, [](VARIANT& v) { v.ulVal = 0x80000000u; }, DISP_E_OVERFLOW, '0');
    add(
        "null", VT_NULL, [](VARIANT&) {}, DISP_E_TYPEMISMATCH, '0');
    add(
        "null reference", VT_I4 | VT_BYREF, [](VARIANT& v) { v.byref = nullptr; }, DISP_E_TYPEMISMATCH, '0');

    VARIANT fileVariable{};
    fileVariable.vt = VT_BSTR;
    fileVariable.bstrVal = file;
    for (const Case& c : cases) {
        // Rewritten before each case, so every case starts with the field at 0 and the expectation
        // depends on that case alone.
        writeBytes(eml, "V-Ader-ReadCount:0\r\n\r\nbody");
        VARIANT args[3] = {};
        args[0] = c.flag;
        args[1].vt = VT_BOOL; // the unused row
        args[1].boolVal = VARIANT_FALSE;
        args[2].vt = VT_VARIANT | VT_BYREF;
        // The file name arrives as a variable holding text, reached through a reference.
        args[2].pvarVal = &fileVariable;
        DISPPARAMS params{args, nullptr, 3, 0};
        UINT bad = 99;
        EXPECT_EQ(uac->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &bad), c.expected)
            << c.name;
        EXPECT_EQ(readBytes(eml), std::string("V-Ader-ReadCount:") + c.digit + "\r\n\r\nbody") << c.name;
        // On success the slot keeps its preset 99; on failure it gets 0, the flag's index in
        // rgvarg.
        EXPECT_EQ(bad, c.expected == S_OK ? 99u : 0u) << c.name;
    }

    // A text result goes into a variable; a variable that holds something else is not overwritten.
    useSite();
    site.confirmSaveAs = true;
    const Bstr empty("");
    VARIANT title{};
    BSTR chosenPath = nullptr;
    // FileDlg takes six parameters; in reverse order dialog[0] is the path out-parameter and
    // dialog[1] the title out-parameter, and the four inputs follow.
    VARIANT dialog[6] = {};
    dialog[0].vt = VT_BSTR | VT_BYREF;
    dialog[0].pbstrVal = &chosenPath;
    dialog[1].vt = VT_VARIANT | VT_BYREF;
    // A variable that is still VT_EMPTY takes the title as new text.
    dialog[1].pvarVal = &title;
    for (int i = 2; i < 6; ++i) {
        dialog[i].vt = VT_BSTR;
        dialog[i].bstrVal = empty;
    }
    DISPPARAMS dialogParams{dialog, nullptr, 6, 0};
    EXPECT_EQ(uac->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &dialogParams, nullptr, nullptr, nullptr), S_OK);
    ASSERT_EQ(title.vt, VT_BSTR);
    EXPECT_EQ(QString::fromUtf16(title.bstrVal), "chosen.eml");
    EXPECT_EQ(QString::fromUtf16(chosenPath), "/home/me/chosen.eml");
    SysFreeString(title.bstrVal);
    SysFreeString(chosenPath);
    // The variable now holds a number, so the title is not written into it and the call reports a
    // type mismatch.
    title.vt = VT_I4;
    UINT bad = 99;
    EXPECT_EQ(uac->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &dialogParams, nullptr, nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    // Index 1 is the title variable's position in rgvarg.
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(title.vt, VT_I4);
}

// ---- registration ----

struct Immutable {
    // The file or folder that is made immutable.
    fs::path path;
    bool on = false;
    // Records whether chattr succeeded, so the destructor only undoes a change that was made;
    // errors are discarded so a missing tool or missing rights only leave the flag off.
    explicit Immutable(fs::path p) : path(std::move(p)) {
        on = std::system(("chattr +i '" + path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    // Clears the flag when the test body ends, before the temporary folder is removed, so the
    // folder can be deleted.
    ~Immutable() {
        if (on)
            std::system(("chattr -i '" + path.string() + "'").c_str());
    }
};

TEST_F(UacHostTest, RegisterThenUnregisterLeavesOnlyForeignKeys) {
    RegistryHive classes(RegistryHive::ClassesRoot);
    // Keys of other classes and applications that registering and unregistering must leave alone.
    ASSERT_TRUE(classes.WriteString("CLSID\\{00000000-1111-2222-3333-444444444444}", "", "Another class"));
    ASSERT_TRUE(classes.WriteString("AppID\\{00000000-1111-2222-3333-555555555555}", "", "Another app"));
    ASSERT_EQ(Library::get().registerServer(), S_OK);

    const QString clsid = "CLSID\\{3A7E51B2-90C4-4E6F-A1D8-27B5C0F9E314}";
    EXPECT_EQ(classes.ReadString("BRIMVAULTUAC.BrimvaultUACreg\\CurVer", ""),
              std::optional<QString>("BRIMVAULTUAC.BrimvaultUACreg.1"));
    EXPECT_EQ(classes.ReadString("BRIMVAULTUAC.BrimvaultUACreg.1\\CLSID", ""),
              std::optional<QString>("{3A7E51B2-90C4-4E6F-A1D8-27B5C0F9E314}"));
    // The server path is the library's own path, the same one the test loaded.
    EXPECT_EQ(classes.ReadString(clsid + "\\InprocServer32", ""), std::optional<QString>(BRIMVAULTUAC_PATH));
    EXPECT_EQ(classes.ReadString(clsid + "\\InprocServer32", "ThreadingModel"),
              std::optional<QString>("Apartment"));
    EXPECT_EQ(classes.ReadString(clsid, "AppID"),
              std::optional<QString>("{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"));
    // Only the key is checked, not any value under it.
    EXPECT_TRUE(classes.KeyExists(clsid + "\\Programmable"));
    // No type library and no elevation: nothing claims them.
    EXPECT_FALSE(classes.KeyExists(clsid + "\\TypeLib"));
    EXPECT_FALSE(classes.KeyExists(clsid + "\\Elevation"));
    // ReadValue gives nullopt when there is no such value at all.
    EXPECT_EQ(classes.ReadValue(clsid, "LocalizedString"), std::nullopt);
    Ref<IDispatch> dispatch;
    ASSERT_EQ(uac->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    // Preset to 7 so the check can see the call write 0; this agrees with the registration writing
    // no type-library key.
    UINT typeInfos = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&typeInfos), S_OK);
    EXPECT_EQ(typeInfos, 0u);
    // The value exists and is empty, which differs from a missing value (nullopt).
    EXPECT_EQ(classes.ReadString("AppID\\{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}", "DllSurrogate"),
              std::optional<QString>(""));
    EXPECT_EQ(classes.ReadString("AppID\\BRIMVAULTUAC.so", "AppID"),
              std::optional<QString>("{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"));
    EXPECT_EQ(classes.ReadString("Interface\\{B41D0C6E-5F27-4A93-8E02-D96C1A7F3B58}", ""),
              std::optional<QString>("IBrimvaultUACreg"));

    // A stale entry below the class key (an older registration's type library) goes with a new registration.
    ASSERT_TRUE(classes.WriteString(clsid + "\\TypeLib", "", "{D05B7E39-2A61-4C8F-B7E4-51F09C3A68D2}"));
    ASSERT_EQ(Library::get().registerServer(), S_OK);
    // A new registration removes subkeys it does not write, so the class key carries only the
    // current registration.
    EXPECT_FALSE(classes.KeyExists(clsid + "\\TypeLib"));

    ASSERT_EQ(Library::get().unregisterServer(), S_OK);
    // Every key the registration wrote is gone after one unregister.
    for (const QString& gone :
         {QString("BRIMVAULTUAC.BrimvaultUACreg"), QString("BRIMVAULTUAC.BrimvaultUACreg.1"), clsid,
          QString("AppID\\{8C39F1A7-64D0-4b2e-95C1-E7A20D4B6F85}"), QString("AppID\\BRIMVAULTUAC.so"),
          QString("Interface\\{B41D0C6E-5F27-4A93-8E02-D96C1A7F3B58}")})
        EXPECT_FALSE(classes.KeyExists(gone)) << gone.toStdString();
    // Keys of other classes survive the unregister.
    EXPECT_TRUE(classes.KeyExists("CLSID\\{00000000-1111-2222-3333-444444444444}"));
    EXPECT_TRUE(classes.KeyExists("AppID\\{00000000-1111-2222-3333-555555555555}"));
    // Unregistering what is not registered succeeds.
    EXPECT_EQ(Library::get().unregisterServer(), S_OK);
}

TEST_F(UacHostTest, UnregisterAndRegistryWritesReportAccessFailures) {
    // Registering first gives the unregister below something to remove.
    ASSERT_EQ(Library::get().registerServer(), S_OK);
    const fs::path hiveFolder = dir / "config" / "Quenfold" / "X-Brimvault";
    // With its folder immutable, the hive's files cannot be added, removed or renamed; the object
    // is released in TearDown, after the lock is gone.
    Immutable locked(hiveFolder);
    if (!locked.on)
        GTEST_SKIP() << "chattr +i is not available here";
    // Reported as access denied rather than as success.
    EXPECT_EQ(Library::get().unregisterServer(), E_ACCESSDENIED);
    Bstr value("/home/me/Mail");
    // The object's own registry write gives S_FALSE rather than an error code.
    EXPECT_EQ(uac->WriteDefaultRootPath(value), S_FALSE);
    EXPECT_EQ(Library::get().registerServer(), E_ACCESSDENIED);
}

// ---- registry methods of the user hive ----

TEST_F(UacHostTest, UserSettingsAndRegistryStrings) {
    // An empty folder path is stored as an empty string, not as a missing value.
    EXPECT_EQ(uac->WriteDefaultFolderPath(Bstr("")), S_OK);
    EXPECT_EQ(uac->WriteDefaultRootPath(Bstr("/home/me/Mail")), S_OK);
    RegistryHive user(RegistryHive::CurrentUser);
    // Both values go under one key of the user hive.
    EXPECT_EQ(user.ReadString("Software\\Quenfold\\X-Brimvault", "FolderPath"), std::optional<QString>(""));
    EXPECT_EQ(user.ReadString("Software\\Quenfold\\X-Brimvault", "RootPath"),
              std::optional<QString>("/home/me/Mail"));

    Bstr read;
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\Quenfold\\X-Brimvault"), Bstr("RootPath"), read.out()),
              S_OK);
    EXPECT_EQ(read.text(), "/home/me/Mail");
    // Reading a value from a key that does not exist gives "." and, as the next check shows,
    // creates the key.
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\New\\Key"), Bstr("Name"), read.out()), S_OK);
    EXPECT_EQ(read.text(), ".");
    EXPECT_TRUE(user.KeyExists("Software\\New\\Key")); // made by the read
    // A null out-parameter is refused with E_POINTER.
    EXPECT_EQ(uac->ReadRegString(Bstr("Software\\New\\Key"), Bstr("Name"), nullptr), E_POINTER);
}

// The machine hive answers only a process that may change it: the real permissions of its folder and file
// decide, tried as the unprivileged user "nobody" when this host runs as root.
TEST_F(UacHostTest, ProgramFolderNeedsWriteAccessToTheMachineHive) {
    RegistryHive machine(RegistryHive::LocalMachine);
    // XDG_CONFIG_DIRS was pointed into the temporary folder in SetUp, so the machine hive lies
    // there too.
    ASSERT_TRUE(machine.FilePath().startsWith(path(dir)));
    // The test writes the value itself, because it owns the temporary folder.
    ASSERT_TRUE(
        machine.WriteString("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "/opt"));
    Bstr programFiles;
    ASSERT_EQ(uac->GetPathFromReg(programFiles.out()), S_OK);
    EXPECT_EQ(programFiles.text(), "/opt");

    // Readable by everyone, writable by its owner only.
    const fs::path hive = PlatformPaths::ToFs(machine.FilePath());
    // Every folder from the hive's folder up to the temporary folder itself gets 0755; the loop
    // stops at the temporary folder's parent.
    for (fs::path folder = hive.parent_path(); folder != dir.parent_path(); folder = folder.parent_path())
        fs::permissions(folder, fs::perms(0755));
    fs::permissions(hive, fs::perms(0644));
    // Gives a string holding whether the hive can be read, the HRESULT in decimal and the answer
    // text, so one comparison covers all three.
    const auto programFolder = [&] {
        Bstr answer;
        const HRESULT hr = uac->GetPathFromReg(answer.out());
        // The hive must be readable for the answer to mean anything.
        return std::string(::access(hive.c_str(), R_OK) == 0 ? "readable " : "unreadable ") +
               std::to_string(hr) + " [" + answer.text().toStdString() + "]";
    };
    // A non-root user meets the permission bits, so removing the write bits is enough here; root
    // ignores them, hence the child process below.
    if (::geteuid() != 0) {
        fs::permissions(hive.parent_path(), fs::perms(0555));
        fs::permissions(hive, fs::perms(0444));
        // The hive is readable but not writable, so the call succeeds with an empty answer.
        EXPECT_EQ(programFolder(), "readable 0 []");
        // Write bits restored so the temporary folder can be removed.
        fs::permissions(hive.parent_path(), fs::perms(0755));
        fs::permissions(hive, fs::perms(0644));
        return;
    }
    // As uid 65534 the 0644 hive is readable but not writable for the child.
    const std::optional<std::string> asNobody = runAsNobody(programFolder);
    if (!asNobody)
        GTEST_SKIP() << "this root cannot run a child as uid 65534 (setuid refused)";
    if (asNobody->starts_with("unreadable"))
        GTEST_SKIP() << "uid 65534 cannot reach the temporary folder " << dir
                     << " (a parent is closed to it)";
    EXPECT_EQ(*asNobody, "readable 0 []");
    // Root in this process may write the hive and so gets the stored folder.
    EXPECT_EQ(programFolder(), "readable 0 [/opt]"); // root may still change it
}

// ---- folders and files ----

TEST_F(UacHostTest, DeleteFolderSparesTheDefaultFolderAndNeverFollowsLinks) {
    const fs::path a = dir / "store" / "A";
    // A message directly in the folder to delete.
    writeBytes(a / "m.eml", "m");
    // The default folder, two levels down, with a message that must survive.
    writeBytes(a / "sub" / "dft" / "keep.eml", "default message");
    writeBytes(a / "sub" / "other" / "x.eml", "x");
    // A link inside the folder that leads out of the store, to the folder holding keep.eml.
    fs::create_directory_symlink(dir / "outside", a / "sub" / "link");
    useSite();

    // The default folder given in another spelling (through a linked folder) is still recognised.
    fs::create_directory_symlink(dir / "store", dir / "storelink");
    // Through the link to the store, with ".." and a trailing separator, this is still the path of
    // the default folder once resolved.
    const Bstr spelledDefault = text(dir / "storelink" / "A" / "sub" / ".." / "sub" / "dft" / "");
    // With the check on, everything goes except the default folder and the folders that lead to
    // it, and one information box is shown.
    EXPECT_EQ(uac->DeleteFolder(text(a), spelledDefault, 1), S_OK);
    ASSERT_EQ(site.boxes.size(), 1u);
    EXPECT_TRUE(site.boxes[0].text.startsWith(QString::fromUtf8("선택한 폴더에 기본 폴더가")));
    EXPECT_EQ(site.boxes[0].caption, "Info");
    EXPECT_EQ(site.boxes[0].flags, MB_ICONINFORMATION);
    EXPECT_EQ(readBytes(a / "sub" / "dft" / "keep.eml"), "default message");
    EXPECT_FALSE(fs::exists(a / "m.eml"));
    EXPECT_FALSE(fs::exists(a / "sub" / "other"));
    // The link itself is removed; the folder it points to is not entered.
    EXPECT_FALSE(fs::exists(fs::symlink_status(a / "sub" / "link")));
    EXPECT_EQ(readBytes(dir / "outside" / "keep.eml"), "outside");

    // The default folder named by a link to it (the link itself elsewhere) is the same folder.
    fs::create_directory_symlink(a / "sub" / "dft", dir / "outside" / "Mail");
    // The default path is a link elsewhere that points into the folder being deleted; it is still
    // recognised and spared.
    EXPECT_EQ(uac->DeleteFolder(text(a / "sub"), text(dir / "outside" / "Mail"), 1), S_OK);
    EXPECT_EQ(readBytes(a / "sub" / "dft" / "keep.eml"), "default message");
    EXPECT_EQ(site.boxes.size(), 2u);

    // Without the check everything goes; the folder itself goes even when it is the default folder.
    EXPECT_EQ(uac->DeleteFolder(text(a), text(a), 0), S_OK);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(site.boxes.size(), 2u);
    // An empty path deletes nothing.
    EXPECT_EQ(uac->DeleteFolder(Bstr(""), Bstr(""), 0), S_FALSE);
    EXPECT_EQ(uac->DeleteFolder(text(a), Bstr(""), 0), S_FALSE); // nothing there to delete
    writeBytes(dir / "store" / "m.eml", "message");
    // A file path is refused even with the check off, and the file stays.
    EXPECT_EQ(uac->DeleteFolder(text(dir / "store" / "m.eml"), Bstr(""), 0), S_FALSE); // a file is no folder
    EXPECT_EQ(readBytes(dir / "store" / "m.eml"), "message");
    Ref<IObjectWithSite> withSite;
    ASSERT_EQ(uac->QueryInterface(IID_IObjectWithSite, withSite.out()), S_OK);
    // Clearing the site makes the object release its references to it.
    ASSERT_EQ(withSite->SetSite(nullptr), S_OK);
    EXPECT_EQ(site.references, 0u);
}

TEST_F(UacHostTest, SideFileIsWrittenWithAMarkPerWrite) {
    const fs::path folder = dir / "store" / "Inbox";
    // Raw bytes of one side-file record, given as UTF-8 text.
    const std::string record = "0\xE2\x95\x8A"
                               "1\n";
    const Bstr data(QString::fromUtf8(record.c_str()));
    // The folder itself need not exist: the side file goes beside it as the folder path plus
    // ".idx".
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 0), S_OK);
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 0), S_OK);
    // In mode 0 each write appends one mark and the record, so two writes give BOM+record twice.
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), kBom + record + kBom + record);
    // The file is left readable only by its owner.
    fs::permissions(dir / "store" / "Inbox.idx", fs::perms::owner_read); // as SetFileStatus(1) leaves it
    // Mode 1 rewrites the file from scratch, even while it is read-only, leaving one mark and one
    // record.
    EXPECT_EQ(uac->MakeIdxFile(text(folder), data, 1), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "Inbox.idx"), kBom + record);
    // A side file in a folder that does not exist is not written.
    EXPECT_EQ(uac->MakeIdxFile(text(dir / "missing" / "Inbox"), data, 0), S_FALSE);
}

TEST_F(UacHostTest, FileCopiesRenamesAndDeletes) {
    const fs::path a = dir / "store" / "a.eml";
    const fs::path b = dir / "store" / "b.eml";
    writeBytes(a, "new");
    writeBytes(b, "old");
    // The last argument 1 means fail if the target exists, so b keeps "old".
    EXPECT_EQ(uac->CopyFile(text(a), text(b), 1), S_FALSE); // fail if it exists
    EXPECT_EQ(readBytes(b), "old");
    EXPECT_EQ(uac->CopyFile(text(a), text(b), 0), S_OK);
    EXPECT_EQ(readBytes(b), "new");
    EXPECT_EQ(uac->CopyFile(text(a), text(dir / "store" / "c.eml"), 1), S_OK);
    EXPECT_EQ(readBytes(dir / "store" / "c.eml"), "new");
    // A file copied onto itself is refused.
    EXPECT_EQ(uac->CopyFile(text(a), text(a), 0), S_FALSE);
    EXPECT_EQ(uac->CopyFile(text(dir / "none.eml"), text(dir / "store" / "d.eml"), 0), S_FALSE);
    // A message reached through a relative link is copied as its content, not as a link that would lead
    // nowhere from the copy's folder.
    fs::create_symlink("keep.eml", dir / "outside" / "linked.eml");
    for (const LONG failIfExists : {0, 1}) {
        const fs::path copy = dir / "outside" / "copies" / std::to_string(failIfExists);
        fs::create_directories(copy.parent_path());
        // Both values of the last argument give the content, not a link.
        EXPECT_EQ(uac->CopyFile(text(dir / "outside" / "linked.eml"), text(copy), failIfExists), S_OK);
        EXPECT_FALSE(fs::is_symlink(copy));
        EXPECT_EQ(readBytes(copy), "outside");
    }

    // Rename refuses an existing target whatever the content.
    EXPECT_EQ(uac->Rename(text(a), text(b)), S_FALSE); // never overwrites
    EXPECT_EQ(readBytes(b), "new");
    EXPECT_EQ(uac->Rename(text(a), text(dir / "store" / "renamed.eml")), S_OK);
    EXPECT_FALSE(fs::exists(a));

    EXPECT_EQ(uac->DeleteFile(text(b)), S_OK);
    // A second delete finds nothing and gives S_FALSE.
    EXPECT_EQ(uac->DeleteFile(text(b)), S_FALSE);
    EXPECT_EQ(uac->DeleteFile(text(dir / "store")), S_FALSE); // never a folder
    fs::create_symlink(dir / "outside" / "keep.eml", dir / "store" / "link.eml");
    // The link is removed; its target keeps its content.
    EXPECT_EQ(uac->DeleteFile(text(dir / "store" / "link.eml")), S_OK);
    EXPECT_EQ(readBytes(dir / "outside" / "keep.eml"), "outside");
    // b was deleted, a renamed and the link removed, leaving two entries.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "store"), {}),
              2); // c.eml, renamed.eml: no leftovers
}

TEST_F(UacHostTest, PastedFolderTakesItsSideFileToItsFinalName) {
    const fs::path store = dir / "store";
    writeBytes(store / "A" / "m.eml", "m");
    writeBytes(store / "A.idx", "index of A");
    writeBytes(store / "B" / "A" / "there.eml", "already there");
    writeBytes(store / "B" / "A.idx", "index of B/A");

    // Moved onto a taken name without renaming: refused, nothing changes.
    EXPECT_EQ(uac->PasteFolder(text(store / "A"), text(store / "B" / "A"), 1, 0), S_FALSE);
    EXPECT_EQ(readBytes(store / "A.idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A.idx"), "index of B/A");

    // With renaming the folder becomes "A (2)" and its side file "A (2).idx".
    EXPECT_EQ(uac->PasteFolder(text(store / "A"), text(store / "B" / "A"), 1, 1), S_OK);
    EXPECT_EQ(readBytes(store / "B" / "A (2)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "B" / "A (2).idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A.idx"), "index of B/A");
    EXPECT_FALSE(fs::exists(store / "A"));
    EXPECT_FALSE(fs::exists(store / "A.idx"));

    // A copy keeps the source and its side file.
    EXPECT_EQ(uac->PasteFolder(text(store / "B" / "A (2)"), text(store / "C"), 0, 0), S_OK);
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
    EXPECT_EQ(readBytes(store / "B" / "A (2).idx"), "index of A");

    // A side file of the target's name that belongs to no folder is never overwritten: the folder goes back.
    writeBytes(store / "D.idx", "stray index");
    // The move is undone when the side file cannot follow: C and C.idx stay where they were.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "D"), 1, 0), S_FALSE);
    EXPECT_EQ(readBytes(store / "D.idx"), "stray index");
    EXPECT_EQ(readBytes(store / "C" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
    EXPECT_FALSE(fs::exists(store / "D"));

    // Into itself: refused.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C" / "inner"), 1, 1), S_FALSE);
    EXPECT_TRUE(fs::exists(store / "C" / "m.eml"));

    // Copied onto its own path with renaming: a duplicate beside it, with its messages and its side file.
    writeBytes(store / "C" / "sub" / "n.eml", "n");
    // Copied onto its own path with renaming, the copy is made beside the folder, and the
    // subfolder comes with it.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 0, 1), S_OK);
    EXPECT_EQ(readBytes(store / "C (2)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C (2)" / "sub" / "n.eml"), "n");
    EXPECT_EQ(readBytes(store / "C (2).idx"), "index of A");
    // A trailing separator still means C itself, not a folder inside it; "C (2)" is taken, so the
    // next free name is "C (3)".
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C" / ""), 0, 1), S_OK);
    EXPECT_EQ(readBytes(store / "C (3)" / "m.eml"), "m");
    EXPECT_EQ(readBytes(store / "C" / "m.eml"), "m");
    EXPECT_FALSE(fs::exists(store / "C" / "C"));
    // Moved onto itself, or copied onto itself without renaming: nothing to do, nothing changes.
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 1, 1), S_FALSE);
    EXPECT_EQ(uac->PasteFolder(text(store / "C"), text(store / "C"), 0, 0), S_FALSE);
    EXPECT_FALSE(fs::exists(store / "C (4)"));
    EXPECT_EQ(readBytes(store / "C.idx"), "index of A");
}

TEST_F(UacHostTest, MakeFolderRefusesLongPathsWithTheMessage) {
    useSite();
    const std::string base = (dir / "store").string() + "/";
    // The path is exactly 255 characters in total: with a 40-character base it adds 215 letters.
    // The base must be shorter than 255 characters.
    const std::string longest = base + std::string(255 - base.size(), 'a');
    EXPECT_EQ(uac->MakeFolder(Bstr(QString::fromStdString(longest)), 0), S_OK);
    EXPECT_TRUE(fs::is_directory(longest));
    // One more character, 256 in total, is refused with one message box and no folder.
    EXPECT_EQ(uac->MakeFolder(Bstr(QString::fromStdString(longest + "b")), 0), S_FALSE);
    EXPECT_FALSE(fs::exists(longest + "b"));
    ASSERT_EQ(site.boxes.size(), 1u);
    EXPECT_TRUE(site.boxes[0].text.contains(QString::fromUtf8("폴더 생성을 취소합니다.")));

    // Remake 1 also makes the missing folders on the way.
    EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "x" / "y" / "z"), 1), S_OK);
    EXPECT_TRUE(fs::is_directory(dir / "store" / "x" / "y" / "z"));
    writeBytes(dir / "store" / "file", "f");
    // A link to a folder that does not exist.
    fs::create_directory_symlink(dir / "outside" / "gone", dir / "store" / "dangling");
    fs::create_directory_symlink(dir / "outside", dir / "store" / "linked");
    // Both values of the second argument give the same results for these three names.
    for (const LONG remake : {0, 1}) {
        // A file or a dangling link holds the name: no folder is there, and none is made through the link.
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "file"), remake), S_FALSE) << remake;
        EXPECT_EQ(readBytes(dir / "store" / "file"), "f");
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "dangling"), remake), S_FALSE) << remake;
        EXPECT_FALSE(fs::exists(dir / "outside" / "gone"));
        // A link to an existing folder counts as a folder already there.
        EXPECT_EQ(uac->MakeFolder(text(dir / "store" / "linked"), remake), S_OK) << remake;
    }
}

TEST_F(UacHostTest, SideFileGetsTheFolderTimesAndTheReadOnlyFlag) {
    const fs::path folder = dir / "store" / "Inbox";
    fs::create_directories(folder);
    // Without a side file there is nothing to set, and the call still succeeds.
    EXPECT_EQ(uac->SetFileStatus(text(folder), 2), S_OK); // no side file: nothing to do
    writeBytes(dir / "store" / "Inbox.idx", "i");
    // Set 48 hours back so a copied time differs clearly from the time the file was written.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(folder, when);
    // 0x101 has low byte 1, which makes the side file read-only.
    EXPECT_EQ(uac->SetFileStatus(text(folder), 0x101), S_OK); // only the low byte counts: read-only
    // The folder's modification time is copied to the side file at full precision.
    EXPECT_EQ(fs::last_write_time(dir / "store" / "Inbox.idx"), when);
    EXPECT_EQ(fs::status(dir / "store" / "Inbox.idx").permissions() & fs::perms::owner_write,
              fs::perms::none);
    // Status 2 gives the side file its owner write bit back.
    EXPECT_EQ(uac->SetFileStatus(text(folder), 2), S_OK);
    EXPECT_NE(fs::status(dir / "store" / "Inbox.idx").permissions() & fs::perms::owner_write,
              fs::perms::none);
}

TEST_F(UacHostTest, SideFilesGoToTheTrash) {
    writeBytes(dir / "store" / "A.idx", "a");
    writeBytes(dir / "store" / "A" / "B.idx", "b");
    writeBytes(dir / "store" / "A" / "m.eml", "m");
    writeBytes(dir / "outside" / "O.idx", "o");
    // A link inside the folder leading outside, where O.idx must stay.
    fs::create_directory_symlink(dir / "outside", dir / "store" / "A" / "link");
    // Side files are taken from the folder and its subfolders without following links; messages
    // stay.
    EXPECT_EQ(uac->DeleteAllIdx(text(dir / "store" / "A")), S_OK);
    EXPECT_FALSE(fs::exists(dir / "store" / "A" / "B.idx"));
    EXPECT_TRUE(fs::exists(dir / "store" / "A" / "m.eml"));
    EXPECT_TRUE(fs::exists(dir / "store" / "A.idx")); // beside the folder, not in it
    EXPECT_EQ(readBytes(dir / "outside" / "O.idx"), "o");
    // The removed side file is placed in the trash under XDG_DATA_HOME, with its content.
    EXPECT_EQ(readBytes(dir / "data" / "Trash" / "files" / "B.idx"), "b");
    // A folder that does not exist gives S_FALSE.
    EXPECT_EQ(uac->DeleteAllIdx(text(dir / "none")), S_FALSE);
}

// ---- content of stored files ----

TEST_F(UacHostTest, ReadFlagChangesOnlyTheHeaderField) {
    const fs::path eml = dir / "store" / "m.eml";
    // The header starts with a mark and has CRLF line ends.
    const std::string header = kBom + "From: a@b\r\nV-Ader-ReadCount:0\r\nSubject: s\r\n\r\n";
    // The body holds the same field text and a byte that is not valid UTF-8; both must come back
    // unchanged.
    const std::string body = "quoted: V-Ader-ReadCount:0\r\n\xFF raw byte\r\n";
    writeBytes(eml, header + body);
    // Flag 1 sets the header field to 1 and keeps the mark and every other byte.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK);
    EXPECT_EQ(readBytes(eml), kBom + "From: a@b\r\nV-Ader-ReadCount:1\r\nSubject: s\r\n\r\n" + body);
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK); // already read
    // Flag 2 sets the field back to 0, so the file returns to its first bytes.
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 2), S_OK);
    EXPECT_EQ(readBytes(eml), header + body);

    // Older messages and other spellings: the field is found by the end of its name.
    writeBytes(eml, "X-Brimvault-readcount: 1\nSubject: s\n\nbody");
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 0), S_OK);
    EXPECT_EQ(readBytes(eml), "X-Brimvault-readcount: 0\nSubject: s\n\nbody");

    // A folded line of another field that ends like the field keeps its text.
    const std::string folded =
        "Subject: a long\r\n text V-Ader-ReadCount:0\r\nThread-Topic: x\r\n\tY-ReadCount:0\r\n";
    writeBytes(eml, folded + "V-Ader-ReadCount:0\r\n\r\nbody");
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_OK);
    EXPECT_EQ(readBytes(eml), folded + "V-Ader-ReadCount:1\r\n\r\nbody");
    // With only the folded lines there is no field, and the file stays.
    writeBytes(eml, folded + "\r\nbody");
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_FALSE);
    EXPECT_EQ(readBytes(eml), folded + "\r\nbody");

    // The field text after the blank line is in the body, not in the header.
    writeBytes(eml, "Subject: s\r\n\r\nV-Ader-ReadCount:0\r\n");
    EXPECT_EQ(uac->ChangeReadStatus(text(eml), 0, 1), S_FALSE); // only the body has it
    EXPECT_EQ(readBytes(eml), "Subject: s\r\n\r\nV-Ader-ReadCount:0\r\n");
    // A missing file gives S_FALSE.
    EXPECT_EQ(uac->ChangeReadStatus(text(dir / "none.eml"), 0, 1), S_FALSE);
}

TEST_F(UacHostTest, MetaTagsAreRemoved) {
    const fs::path source = dir / "store" / "page.html";
    const fs::path target = dir / "store" / "copy.html";
    writeBytes(source, "<html><head>\n<META HTTP-EQUIV=\"Content-Type\" content=\"text/html\">\n</head>\n");
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(source), text(target)), S_OK);
    // The meta line is dropped, and each line, the empty one after the last LF included, is
    // written with CRLF after a mark.
    EXPECT_EQ(readBytes(target), kBom + "<html><head>\r\n</head>\r\n\r\n");
    // A target that is the source is refused.
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(source), text(source)), S_FALSE);
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(dir / "none.html"), text(target)), S_FALSE);
    // The failed calls left the earlier target as it was.
    EXPECT_EQ(readBytes(target), kBom + "<html><head>\r\n</head>\r\n\r\n");

    writeBytes(source, "<meta http-equiv=\"content-type\" content=\"x\">\n<p>text</p>");
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(source)), S_OK);
    // This variant removes only the tag text and keeps its line break, now CRLF, without adding
    // one at the end.
    EXPECT_EQ(readBytes(source), kBom + "\r\n<p>text</p>");
    const std::string late = "<html>\n</HEAD>\n<meta http-equiv=\"Content-Type\" content=\"x\">\n";
    writeBytes(source, late);
    // A meta tag after the closing head tag, matched without regard to case, is not removed, and
    // the file stays.
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(source)), S_FALSE);
    EXPECT_EQ(readBytes(source), late);
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(dir / "none.html")), S_FALSE);
}

// A page that does not decode whole (in the ANSI code page, UTF-8 here, or after a UTF-8 mark) is refused
// by every method that would read it: nothing is written and no replacement characters are handed out.
TEST_F(UacHostTest, PagesThatDoNotDecodeWholeAreRefusedUnchanged) {
    const fs::path page = dir / "store" / "page.html";
    const fs::path copy = dir / "store" / "copy.html";
    const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\r\n";
    const std::string eucKrText = "\xC7\xD1\xB1\xDB"; // two Hangul syllables in EUC-KR
    for (const std::string& bytes :
         {"<html><head>\r\n" + meta + "</head><body>" + eucKrText + "</body></html>\r\n",
          "<html><head>\r\n" + meta + "<title>" + eucKrText + "</title>\r\n</head></html>",
          kBom + "<html><head>\r\n" + meta + "</head><body>\xFF</body></html>"}) {
        // Each page ends in a way that does not decode whole: EUC-KR bytes in the body or the
        // title, or a 0xFF byte after a UTF-8 mark.
        writeBytes(page, bytes);
        EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(page)), S_FALSE);
        EXPECT_EQ(readBytes(page), bytes);
        EXPECT_EQ(uac->RemoveMetaTagFromFile(text(page), text(copy)), S_FALSE);
        EXPECT_FALSE(fs::exists(copy));
        Bstr read(QString("untouched"));
        EXPECT_EQ(uac->readFileAtOnce(text(page), read.out()), S_FALSE);
        // The out-parameter is left empty rather than holding partly decoded text.
        EXPECT_EQ(read.text(), "");
    }

    // The same page in UTF-8 without a mark reads whole and is written back as the same characters.
    const QString hangul = QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80");
    const std::string utf8Page =
        "<html><head>\r\n" + meta + "</head><body>" + hangul.toStdString() + "</body>";
    writeBytes(page, utf8Page);
    Bstr read;
    EXPECT_EQ(uac->readFileAtOnce(text(page), read.out()), S_OK);
    // Read without a mark, the text comes back exactly, with its CRLF line ends.
    EXPECT_EQ(read.text(), QString::fromStdString(utf8Page));
    EXPECT_EQ(uac->RemoveMetaTagFromFile(text(page), text(copy)), S_OK);
    // The first method drops the meta line and ends each line with CRLF.
    EXPECT_EQ(readBytes(copy), kBom + "<html><head>\r\n</head><body>" + hangul.toStdString() + "</body>\r\n");
    EXPECT_EQ(uac->RemoveMetaTagFromFile2(text(page)), S_OK);
    // The in-place method keeps the empty line where the tag was.
    EXPECT_EQ(readBytes(page), kBom + "<html><head>\r\n\r\n</head><body>" + hangul.toStdString() + "</body>");
}

TEST_F(UacHostTest, TextAndBytesAreWrittenWholeOrNotAtAll) {
    const fs::path file = dir / "store" / "f.bin";
    // Line breaks in the Base64 text are skipped, so "SGVs" and "bG8=" join into one value.
    EXPECT_EQ(uac->SaveFileB64(Bstr("SGVs\r\nbG8="), text(file)), S_OK);
    EXPECT_EQ(readBytes(file), "Hello");
    // Not Base64, or more text after the end mark: refused, the file stays as it was.
    for (const char* bad : {"SGVs*bG8=", "SGVs=bG8=", "SGVsbG8=\r\nV29ybGQ="}) {
        EXPECT_EQ(uac->SaveFileB64(Bstr(bad), text(file)), S_FALSE) << bad;
        EXPECT_EQ(readBytes(file), "Hello") << bad;
    }
    // The extra '=' and the line break after the padding are accepted.
    EXPECT_EQ(uac->SaveFileB64(Bstr("SGk==\r\n"), text(file)), S_OK); // padding and a line break end it
    EXPECT_EQ(readBytes(file), "Hi");
    ASSERT_EQ(uac->SaveFileB64(Bstr("SGVsbG8="), text(file)), S_OK);
    // Empty text writes an empty file, truncating the earlier content.
    EXPECT_EQ(uac->SaveFileB64(Bstr(""), text(file)), S_OK);
    EXPECT_EQ(readBytes(file), "");

    // Mode 0 writes each character as one byte, so U+00FF becomes the byte 0xFF.
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("a\xC3\xBF")), 0), S_OK);
    EXPECT_EQ(readBytes(file), "a\xFF");
    // A character that does not fit in one byte is refused, and the file keeps its bytes.
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("\xEA\xB0\x80")), 0), S_FALSE);
    EXPECT_EQ(readBytes(file), "a\xFF");
    // Mode 1 writes UTF-8 after a mark.
    EXPECT_EQ(uac->WriteBinaryFile(text(file), Bstr(QString::fromUtf8("\xEA\xB0\x80")), 1), S_OK);
    EXPECT_EQ(readBytes(file), kBom + "\xEA\xB0\x80");

    EXPECT_EQ(uac->WriteTextFile(text(file), Bstr("line\r\n")), S_OK);
    Bstr read;
    EXPECT_EQ(uac->readFileAtOnce(text(file), read.out()), S_OK);
    // Any mark the write adds is not part of the text read back.
    EXPECT_EQ(read.text(), "line\r\n");
    EXPECT_EQ(uac->readFileAtOnce(text(dir / "none"), read.out()), S_FALSE);
    // The out-parameter is empty after a failed read.
    EXPECT_EQ(read.text(), "");
    // Writing does not create a missing folder.
    EXPECT_EQ(uac->WriteTextFile(text(dir / "none" / "f.txt"), Bstr("x")), S_FALSE);
}

TEST_F(UacHostTest, SubjectIsRewritten) {
    const fs::path eml = dir / "store" / "m.eml";
    writeBytes(eml, "X-Real-Subject: old\r\nSubject: old\r\n\r\nbody");
    // The given text follows "Subject:" directly, its leading space included; a field whose name
    // only ends in "Subject" is not changed.
    EXPECT_EQ(uac->ChangeSubject(text(eml), Bstr(" new")), S_OK);
    EXPECT_EQ(readBytes(eml), kBom + "X-Real-Subject: old\r\nSubject: new\r\n\r\nbody");
    writeBytes(eml, "From: a\r\n\r\nbody");
    // A header without a subject gives S_FALSE.
    EXPECT_EQ(uac->ChangeSubject(text(eml), Bstr("x")), S_FALSE);
}

TEST_F(UacHostTest, SaveAsDialogBelongsToTheHost) {
    Bstr title(QString("untouched"));
    Bstr chosen(QString("untouched"));
    // Passing the BSTR slots directly, without out(), shows the outputs unchanged when no host is
    // set.
    EXPECT_EQ(
        uac->FileDlg(Bstr("m.eml"), Bstr("Mail|*.eml"), Bstr("Save"), Bstr("/home/me"), &title.p, &chosen.p),
        S_FALSE); // no host interface: as cancelled
    EXPECT_EQ(title.text(), "untouched");

    useSite();
    EXPECT_EQ(
        uac->FileDlg(Bstr("m.eml"), Bstr("Mail|*.eml"), Bstr("Save"), Bstr("/home/me"), &title.p, &chosen.p),
        S_FALSE);
    // The object passed the four inputs through to the host unchanged.
    EXPECT_EQ(site.saveAsAsked, (QStringList{"m.eml", "Mail|*.eml", "Save", "/home/me"}));
    EXPECT_EQ(chosen.text(), "untouched");
    site.confirmSaveAs = true;
    // out() frees the old strings before the host's new ones arrive.
    EXPECT_EQ(uac->FileDlg(Bstr("m.eml"), Bstr(""), Bstr(""), Bstr(""), title.out(), chosen.out()), S_OK);
    EXPECT_EQ(title.text(), "chosen.eml");
    EXPECT_EQ(chosen.text(), "/home/me/chosen.eml");
}

} // namespace
