// The class object of the component and the four functions the shared library exports.
#include "BrimvaultUAC.h"
#include "ModuleLock.h"
#include "Registration.h"
#include "UACObject.h"

#include <atomic>
#include <new>

#define BRIMVAULTUAC_EXPORT __attribute__((visibility("default")))

namespace {

// The one class object of the component. It lives as long as the library;
// every reference to it holds a lock, so the library stays loaded while a
// host keeps the factory.
class ClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        ModuleLock::Lock();
        return ++m_references + 1;
    }
    ULONG Release() override {
        const ULONG left = --m_references + 1;
        ModuleLock::Unlock();
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        try {
            return UACObject::Create(outer, riid, object);
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(INT lock) override {
        if (lock)
            ModuleLock::Lock();
        else
            ModuleLock::Unlock();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references{0};
};

ClassFactory g_classFactory;

} // namespace

extern "C" {

BRIMVAULTUAC_EXPORT HRESULT DllCanUnloadNow() {
    return ModuleLock::Count() == 0 ? S_OK : S_FALSE;
}

BRIMVAULTUAC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_BrimvaultUACreg))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_classFactory.QueryInterface(riid, object);
}

BRIMVAULTUAC_EXPORT HRESULT DllRegisterServer() {
    try {
        return Registration::Register();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

BRIMVAULTUAC_EXPORT HRESULT DllUnregisterServer() {
    try {
        return Registration::Unregister();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // extern "C"
