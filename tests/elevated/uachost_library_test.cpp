// The library, its class object and the object's identity.

#include "UacHost.h"

namespace {

// Runs the command through a shell and returns everything it wrote to standard output. The exit
// status is ignored, and a popen failure gives an empty string, so a later comparison fails
// instead of crashing.
std::string runCommand(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Only the `got` bytes are appended, because the last chunk can be short. fread returning
        // 0 at end of output or on error ends the loop.
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

TEST(UacLibraryTest, ExportsExactlyTheFourFunctionsAndNoWidgets) {
    // nm prints one defined dynamic symbol per line, sorted by name by default. The expected list
    // below is therefore alphabetical, and any extra export fails the equality check.
    std::istringstream symbols(runCommand("nm -D --defined-only " BRIMVAULTUAC_PATH));
    std::vector<std::string> names;
    for (std::string line; std::getline(symbols, line);)
        names.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer"}));
    // The whole dynamic section is searched as text. A library name anywhere in it counts as a
    // dependency, and a missing readelf makes the Qt Core check fail.
    const std::string needed = runCommand("readelf -d " BRIMVAULTUAC_PATH);
    EXPECT_NE(needed.find("libQt6Core"), std::string::npos);
    EXPECT_EQ(needed.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(needed.find("libQt6Gui"), std::string::npos);
}

// A string whose byte count does not fit the 32-bit length prefix cannot be made; the largest that fits
// keeps its length.
TEST(UacLibraryTest, StringLengthMustFitItsPrefix) {
    // 0x80000000 UTF-16 units take 2 * 0x80000000 = 2^32 bytes, one more than a 32-bit prefix can
    // hold. So this is the smallest refused length.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
    // Only the first 2 units of the three-unit source are copied, and a terminator is still
    // written at index 2.
    const BSTR text = SysAllocStringLen(u"abc", 2);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(text[2], u'\0');
    SysFreeString(text);
}

TEST(UacLibraryTest, LockCountFollowsObjectsClassObjectsAndServerLocks) {
    Library& library = Library::get();
    ASSERT_NE(library.handle, nullptr);
    EXPECT_EQ(library.canUnloadNow(), S_OK);

    // Both failed requests must leave the out pointer null and the lock count unchanged, as the
    // S_OK at the end shows.
    Ref<IUnknown> none;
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
    // A server lock is counted apart from object references. It must be matched by LockServer(0)
    // further down, or the final canUnloadNow stays S_FALSE.
    ASSERT_EQ(factory->LockServer(1), S_OK);
    factory.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    object.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE); // the server lock
    Ref<IClassFactory> again;
    // The class object is fetched as IUnknown and then queried for IClassFactory. This checks that
    // it answers both and that the lock follows the new reference.
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IUnknown, again.out()), S_OK);
    ASSERT_EQ(again->QueryInterface(IID_IClassFactory, factory.out()), S_OK);
    again.reset();
    EXPECT_EQ(factory->LockServer(0), S_OK);
    factory.reset();
    EXPECT_EQ(library.canUnloadNow(), S_OK);

    // A failed creation leaves no lock behind.
    ASSERT_EQ(library.getClassObject(CLSID_BrimvaultUACreg, IID_IClassFactory, factory.out()), S_OK);
    Ref<IUnknown> failed;
    // The object is made and then asked for an interface it lacks. The S_OK after releasing the
    // factory shows the half-made object gave back its lock.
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
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPointContainer, points.out()), S_OK);
    factory.reset();
    Ref<IEnumConnectionPoints> all;
    ASSERT_EQ(points->EnumConnectionPoints(all.put()), S_OK);
    points.reset();
    // The enumerator alone now holds the library, since its container and factory are released.
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    Ref<IEnumConnectionPoints> clone;
    ASSERT_EQ(all->Clone(clone.put()), S_OK);
    all.reset();
    EXPECT_EQ(library.canUnloadNow(), S_FALSE);
    clone.reset();
    EXPECT_EQ(library.canUnloadNow(), S_OK);
}

// An outer object that aggregates the component and answers IUnknown itself.
class Outer final : public IUnknown {
public:
    // This is the component's own non-delegating IUnknown. It is filled by CreateInstance in the
    // aggregation test and released there by hand.
    IUnknown* inner = nullptr;
    // The count starts at 1 for the stack instance. Release only decrements it and never frees
    // anything.
    ULONG references = 1;
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        // Every interface except IUnknown is forwarded, so inner must be set before any other
        // query.
        return inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
};

TEST_F(UacHostTest, QueryInterfaceKeepsOneIdentity) {
    Ref<IDispatch> dispatch;
    ASSERT_EQ(uac->QueryInterface(IID_IDispatch, dispatch.out()), S_OK);
    EXPECT_EQ(static_cast<void*>(dispatch.p), static_cast<void*>(uac.p));
    Ref<IUnknown> unknown;
    Ref<IUnknown> unknownAgain;
    Ref<IConnectionPointContainer> points;
    ASSERT_EQ(uac->QueryInterface(IID_IUnknown, unknown.out()), S_OK);
    ASSERT_EQ(uac->QueryInterface(IID_IConnectionPointContainer, points.out()), S_OK);
    ASSERT_EQ(points->QueryInterface(IID_IUnknown, unknownAgain.out()), S_OK);
    EXPECT_EQ(unknown.p, unknownAgain.p);

    // The pointer is preset to a non-null value, its own address, so the check below proves the
    // failed call wrote null.
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(&point);
    EXPECT_EQ(points->FindConnectionPoint(IID_IBrimvaultUACreg, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(points->FindConnectionPoint(IID_IBrimvaultUACreg, nullptr), E_POINTER);
    Ref<IEnumConnectionPoints> all;
    ASSERT_EQ(points->EnumConnectionPoints(all.put()), S_OK);
    IConnectionPoint* next[2] = {};
    // fetched is preset to 7 to prove Next overwrites it. S_FALSE means fewer than the 2 requested
    // came back.
    ULONG fetched = 7;
    EXPECT_EQ(all->Next(2, next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    const IID classInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    const IID errorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
    // Each refused interface must give E_NOINTERFACE and leave the out pointer null.
    for (const IID& other : {classInfo, errorInfo, IID_IClassFactory}) {
        Ref<IUnknown> refused;
        EXPECT_EQ(uac->QueryInterface(other, refused.out()), E_NOINTERFACE);
        EXPECT_EQ(refused.p, nullptr);
    }
}

TEST_F(UacHostTest, AggregatedObjectDelegatesToItsOuterObject) {
    Outer outer;
    Ref<IUnknown> refused;
    // With an outer object only IUnknown may be requested. Asking for anything else is refused
    // before an object is kept.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBrimvaultUACreg, refused.out()), CLASS_E_NOAGGREGATION);
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    Ref<IBrimvaultUACreg> viaOuter;
    ASSERT_EQ(outer.QueryInterface(IID_IBrimvaultUACreg, viaOuter.out()), S_OK);
    // The interface reached through the outer object is not the inner non-delegating IUnknown.
    EXPECT_NE(static_cast<void*>(viaOuter.p), static_cast<void*>(outer.inner));
    Ref<IUnknown> identity;
    ASSERT_EQ(viaOuter->QueryInterface(IID_IUnknown, identity.out()), S_OK);
    EXPECT_EQ(identity.p, &outer); // the aggregate's identity is the outer object
    // AddRef and Release on an aggregated interface go to the outer object's count, which rises by
    // one.
    const ULONG before = outer.references;
    viaOuter->AddRef();
    EXPECT_EQ(outer.references, before + 1);
    viaOuter->Release();
    identity.reset();
    viaOuter.reset();
    // The inner object is released through its own IUnknown, because Outer::Release never frees
    // it.
    outer.inner->Release();
}

} // namespace
