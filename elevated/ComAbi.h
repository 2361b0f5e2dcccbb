/*
 * Provides the result codes, GUIDs, length-prefixed strings, variants and base interface tables
 * that the component and its hosts share. String helpers hand out a pointer just past the 32-bit
 * byte count, and every other string helper steps back over that prefix to read or free it.
 * Variants carry a type tag that chooses the union member. The interfaces extend one another, so
 * each derived table starts with its base's slots.
 */
#pragma once
// The small COM-style binary interface of the store-operations component: result codes, GUIDs, strings
// (BSTR), variants and the base interfaces. Interfaces are structs of pure virtual functions without virtual
// destructors, so their layout is one table of functions in declaration order, as a COM client expects.
//
// Header only: the component and its hosts each compile these inline helpers. A BSTR is one malloc() block
// (a 32-bit byte length, the UTF-16 text, a NUL), so memory that one side allocates the other side frees
// with SysFreeString.

#include <cstdint>
#include <cstdlib>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPOLESTR = OLECHAR*;

// The unsigned code keeps its bits in the signed HRESULT, so codes with the top bit set, like the
// failure codes below, are negative.
constexpr HRESULT MakeHresult(std::uint32_t code) {
    return static_cast<HRESULT>(code);
}

constexpr HRESULT S_OK = 0;
// S_FALSE is non-negative, so it counts as success. It means "not done", as when the component's
// FileDlg is cancelled.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003u);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200u);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000Bu);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000Eu);

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr WORD DISPATCH_METHOD = 1;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// The four fields fill 16 bytes without padding, so memcmp compares exactly the GUID's value.
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};

// ---- strings ----

// A length whose byte count does not fit the 32-bit prefix is refused (nullptr), as when no memory is left.
inline BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Above 0x7FFFFFFF code units, length * 2 would overflow the 32-bit byte count.
    if (length > 0x7FFFFFFFu)
        return nullptr;
    // The block holds the prefix plus length + 1 units, the extra unit for the terminator.
    auto* block =
        static_cast<unsigned char*>(std::malloc(sizeof(std::uint32_t) + (std::size_t(length) + 1u) * 2u));
    if (!block)
        return nullptr;
    const std::uint32_t bytes = length * 2u;
    std::memcpy(block, &bytes, sizeof bytes);
    // The caller gets the address after the prefix, and SysStringLen and SysFreeString step back
    // over it.
    auto* result = reinterpret_cast<BSTR>(block + sizeof bytes);
    // Null text gives a zero-filled string of the requested length.
    if (text)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    // The length comes from the prefix, not the terminator, so embedded NULs are kept.
    result[length] = u'\0';
    return result;
}

// Counts units up to the first NUL. Null input gives nullptr, not an empty string.
inline BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

// A null BSTR reads as length 0, the same as an empty one.
inline UINT SysStringLen(BSTR text) {
    if (!text)
        return 0;
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - sizeof bytes, sizeof bytes);
    return bytes / 2u;
}

// Only pointers from SysAllocString or SysAllocStringLen may be passed, since the block starts
// before the pointer.
inline void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<unsigned char*>(text) - sizeof(std::uint32_t));
}

// ---- variants ----

enum VARENUM : WORD {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_BYREF = 0x4000,
};

using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Declared ahead because VARIANT holds pointers to them.
struct IUnknown;
struct IDispatch;

// vt names the union member that holds the value. With VT_BYREF or-ed into vt, byref holds the
// value's address instead. The three reserved words put the union after an 8-byte header.
struct VARIANT {
    WORD vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        std::int8_t cVal;
        std::uint8_t bVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        std::int64_t llVal;
        std::uint64_t ullVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        void* byref; // any VT_BYREF: the address of a value of the type
        VARIANT* pvarVal;
        BSTR* pbstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        struct {
            void* pvRecord;
            void* pRecInfo;
        } brecVal;
    };
};

struct DISPPARAMS {
    // For a call f(a, b), rgvarg[0] is b and rgvarg[1] is a.
    VARIANT* rgvarg; // the arguments, last one first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Used only through pointers, so these stay incomplete.
struct EXCEPINFO;
struct ITypeInfo;
struct IConnectionPoint;

// ---- base interfaces ----

struct IUnknown {
    // Every derived interface's table starts with these three slots.
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// These four slots follow IUnknown's three, so an interface derived from IDispatch has its first
// own method in slot 7, counting from 0.
struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    // lock is a 32-bit integer flag rather than a bool, which keeps the slot's argument size
    // fixed.
    virtual HRESULT LockServer(INT lock) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};

struct IObjectWithSite : IUnknown {
    // Gives the object a site; BrimvaultUAC looks for IBrimvaultUACHost on it.
    virtual HRESULT SetSite(IUnknown* site) = 0;
    virtual HRESULT GetSite(REFIID riid, void** site) = 0;
};
