/*
 * Exposes a set of file and registry store operations as a COM object, reachable through its own
 * vtable interface or through IDispatch by name. Invoke finds an entry in a static method table by
 * DISPID, converts the caller's VARIANTs (which arrive in reverse order) into an Arguments record,
 * and calls a lambda that forwards to the matching interface method. After the call, text results
 * bound for variant references are copied back into the caller's variants. Each interface method
 * turns its BSTRs into QString, calls StoreMethods, maps the boolean outcome to S_OK or S_FALSE,
 * and runs inside guarded so no exception escapes. An IObjectWithSite site, when it offers
 * IBrimvaultUACHost, supplies the message box and save dialog that ui() hands to StoreMethods.
 */
#include "UACObject.h"

#include "ModuleLock.h"

#include <QString>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace {

// A null BSTR reads as empty text. The length comes from SysStringLen, so embedded null characters
// are kept.
QString fromBstr(BSTR text) {
    return text ? QString::fromUtf16(text, SysStringLen(text)) : QString("");
}

// A new BSTR for the text; false when no memory is left.
bool toBstr(const QString& text, BSTR* out) {
    // A text too long for a BSTR is refused whole rather than cut at 32 bits.
    if (text.size() > 0x7FFFFFFF) {
        *out = nullptr;
        return false;
    }
    *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), static_cast<UINT>(text.size()));
    // On allocation failure *out is left null, so the caller never receives a dangling string.
    return *out != nullptr;
}

// A failed store operation still yields a success code (S_FALSE), so dispatch callers such as
// scripts get no error raised; the outcome shows only in the HRESULT.
HRESULT result(bool done) {
    return done ? S_OK : S_FALSE;
}

// Runs a method's work; nothing thrown inside leaves the component.
template <class Work> HRESULT guarded(Work work) {
    // Any exception other than bad_alloc yields S_FALSE, which cannot be told apart from an
    // ordinary failed operation.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return S_FALSE;
    }
}

// The text is handed out even when done is false. For example, a failed read still returns its
// text, with S_FALSE.
HRESULT giveText(const QString& text, BSTR* out, bool done = true) {
    if (!toBstr(text, out))
        return E_OUTOFMEMORY;
    return result(done);
}

// ---- dispatch: one table of every method, by name and by DISPID ----

enum class Arg { Text, Number, OutText };

// Slots are indexed by parameter position, not by kind. For example, DeleteFolder fills text[0],
// text[1] and number[2]; every other slot stays zero or null. The text BSTRs are borrowed from the
// caller's variants and are never freed here.
struct Arguments {
    BSTR text[6] = {};
    LONG number[6] = {};
    // Each entry points either straight at the caller's BSTR or at the matching outText slot.
    BSTR* out[6] = {};
    // Text results that go into the caller's variants (VT_VARIANT | VT_BYREF) after the call.
    VARIANT* outVariant[6] = {};
    // These are owned here until giveOutTexts moves them into outVariant's targets.
    BSTR outText[6] = {};
};

using Call = HRESULT (*)(IBrimvaultUACreg*, const Arguments&, BSTR* returned);

// One row per dispatchable method. args gives each parameter's kind by position, and the first
// argCount entries are the ones Invoke fills.
struct Method {
    const char16_t* name;
    DISPID id;
    std::array<Arg, 6> args;
    int argCount; // arguments a dispatch caller passes
    bool returns; // the last parameter is the result (out, retval)
    // Receives the object, the converted arguments, and a result pointer that is null whenever
    // returns is false.
    Call call;
};

// Short names that keep the argument lists in kMethods readable.
constexpr Arg T = Arg::Text;
constexpr Arg N = Arg::Number;
constexpr Arg O = Arg::OutText;

// DISPIDs run from 1 to 25, with 8 unused. Both lookups search this array linearly, so a new
// method needs only a row here with a unique id and name, an args list and a forwarding lambda.
const Method kMethods[] = {
    {u"WriteDefaultRootPath",
     1,
     {T},
     1,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->WriteDefaultRootPath(a.text[0]); }},
    {u"WriteDefaultFolderPath",
     2,
     {T},
     1,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->WriteDefaultFolderPath(a.text[0]); }},
    {u"ReadDefaultFolderPath",
     3,
     {T},
     1,
     true,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR* r) { return o->ReadDefaultFolderPath(a.text[0], r); }},
    {u"ReadDefaultRootPath",
     4,
     {},
     0,
     true,
     [](IBrimvaultUACreg* o, const Arguments&, BSTR* r) { return o->ReadDefaultRootPath(r); }},
    {u"ReadRegString",
     5,
     {T, T},
     2,
     true,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR* r) {
         return o->ReadRegString(a.text[0], a.text[1], r);
     }},
    {u"GetPathFromReg",
     6,
     {},
     0,
     true,
     [](IBrimvaultUACreg* o, const Arguments&, BSTR* r) { return o->GetPathFromReg(r); }},
    {u"DeleteFolder",
     7,
     {T, T, N},
     3,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->DeleteFolder(a.text[0], a.text[1], a.number[2]);
     }},
    {u"DeleteFile",
     9,
     {T},
     1,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->DeleteFile(a.text[0]); }},
    {u"MakeIdxFile",
     10,
     {T, T, N},
     3,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->MakeIdxFile(a.text[0], a.text[1], a.number[2]);
     }},
    {u"ChangeReadStatus",
     11,
     {T, N, N},
     3,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         // The first number fills the interface's row parameter, which UACObject::ChangeReadStatus
         // ignores.
         return o->ChangeReadStatus(a.text[0], a.number[1], a.number[2]);
     }},
    {u"RemoveMetaTagFromFile",
     12,
     {T, T},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->RemoveMetaTagFromFile(a.text[0], a.text[1]);
     }},
    {u"CopyFile",
     13,
     {T, T, N},
     3,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->CopyFile(a.text[0], a.text[1], a.number[2]);
     }},
    {u"readFileAtOnce",
     14,
     {T},
     1,
     true,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR* r) { return o->readFileAtOnce(a.text[0], r); }},
    {u"FileDlg",
     15,
     {T, T, T, T, O, O},
     6,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         // The last two slots are OutText, so a.out[4] and a.out[5] were set by takeOutText to
         // point at the caller's storage.
         return o->FileDlg(a.text[0], a.text[1], a.text[2], a.text[3], a.out[4], a.out[5]);
     }},
    {u"ChangeSubject",
     16,
     {T, T},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->ChangeSubject(a.text[0], a.text[1]); }},
    {u"WriteTextFile",
     17,
     {T, T},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->WriteTextFile(a.text[0], a.text[1]); }},
    {u"SetFileStatus",
     18,
     {T, N},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->SetFileStatus(a.text[0], a.number[1]); }},
    {u"PasteFolder",
     19,
     {T, T, N, N},
     4,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->PasteFolder(a.text[0], a.text[1], a.number[2], a.number[3]);
     }},
    {u"SaveFileB64",
     20,
     {T, T},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->SaveFileB64(a.text[0], a.text[1]); }},
    {u"WriteBinaryFile",
     21,
     {T, T, N},
     3,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) {
         return o->WriteBinaryFile(a.text[0], a.text[1], a.number[2]);
     }},
    {u"RemoveMetaTagFromFile2",
     22,
     {T},
     1,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->RemoveMetaTagFromFile2(a.text[0]); }},
    {u"Rename",
     23,
     {T, T},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->Rename(a.text[0], a.text[1]); }},
    {u"MakeFolder",
     24,
     {T, N},
     2,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->MakeFolder(a.text[0], a.number[1]); }},
    {u"DeleteAllIdx",
     25,
     {T},
     1,
     false,
     [](IBrimvaultUACreg* o, const Arguments& a, BSTR*) { return o->DeleteAllIdx(a.text[0]); }},
};

// A null result makes Invoke answer DISP_E_MEMBERNOTFOUND.
const Method* methodById(DISPID id) {
    for (const Method& method : kMethods) {
        if (method.id == id)
            return &method;
    }
    return nullptr;
}

// The match ignores case, so "readfileatonce" finds DISPID 14. The first match in table order
// wins.
const Method* methodByName(const QString& name) {
    for (const Method& method : kMethods) {
        if (name.compare(QString::fromUtf16(method.name), Qt::CaseInsensitive) == 0)
            return &method;
    }
    return nullptr;
}

// ---- dispatch arguments, coerced as an automation server does ----

// The bytes a reference of the type points at; 0 for a type that is not taken by reference here.
size_t referencedSize(WORD type) {
    // These sizes set how many bytes dereferenced copies from a by-reference pointer into its
    // local variant.
    switch (type) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    default:
        return 0;
    }
}

// The value an argument stands for, with references followed (variables of scripting clients come as
// VT_VARIANT | VT_BYREF); false for a null or unknown reference.
bool dereferenced(const VARIANT& argument, VARIANT& value) {
    // The result is only borrowed: nothing in value is allocated here, and nothing needs to be
    // cleared afterwards.
    const VARIANT* current = &argument;
    // A variant reference leads to a value or to one more reference, never further.
    for (int depth = 0; current->vt == (VT_VARIANT | VT_BYREF); ++depth) {
        // depth reaches 2 only at a third nested variant reference. For example, ref → ref → VT_I4
        // passes, while ref → ref → ref fails.
        if (!current->pvarVal || depth == 2)
            return false;
        current = current->pvarVal;
    }
    // This is a plain struct copy, so a BSTR inside still belongs to the caller.
    if (!(current->vt & VT_BYREF)) {
        value = *current;
        return true;
    }
    const WORD type = current->vt & ~VT_BYREF;
    const size_t size = referencedSize(type);
    if (!current->byref || size == 0)
        return false;
    // The variant is zeroed first, so the bytes past size stay zero. All union members start at
    // the same offset, so copying to llVal fills, for example, iVal for VT_I2.
    value = VARIANT{};
    value.vt = type;
    std::memcpy(&value.llVal, current->byref, size);
    return true;
}

// The negated test also catches NaN. For example, 2147483648 gives DISP_E_OVERFLOW, while
// -2147483648 converts.
HRESULT fromWide(long double number, LONG& out) {
    if (!(number >= INT32_MIN && number <= INT32_MAX))
        return DISP_E_OVERFLOW;
    out = static_cast<LONG>(number);
    return S_OK;
}

// A floating-point number rounds to the nearest integer, halves to the even one.
HRESULT fromReal(double number, LONG& out) {
    // Under the default rounding mode, 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. An infinity
    // fails the range test in fromWide.
    return std::isnan(number) ? DISP_E_OVERFLOW : fromWide(std::nearbyint(number), out);
}

// The 32-bit integer a value stands for: numbers of every size (in range), booleans (true is -1), text
// that holds a number, and nothing (0).
HRESULT toLong(const VARIANT& value, LONG& out) {
    switch (value.vt) {
    case VT_EMPTY:
        out = 0;
        return S_OK;
    case VT_I1:
        return fromWide(value.cVal, out);
    case VT_UI1:
        return fromWide(value.bVal, out);
    case VT_I2:
        return fromWide(value.iVal, out);
    case VT_UI2:
        return fromWide(value.uiVal, out);
    case VT_BOOL:
        // Any nonzero boolVal counts as true and becomes -1. The methods then compare their flags
        // with 0.
        return fromWide(value.boolVal ? VARIANT_TRUE : VARIANT_FALSE, out);
    case VT_I4:
    case VT_INT:
        return fromWide(value.lVal, out);
    case VT_UI4:
    case VT_UINT:
        return fromWide(value.ulVal, out);
    case VT_I8:
        return fromWide(value.llVal, out);
    case VT_UI8:
        return fromWide(value.ullVal, out);
    case VT_R4:
        return fromReal(value.fltVal, out);
    case VT_R8:
        return fromReal(value.dblVal, out);
    case VT_BSTR: {
        bool ok = false;
        // The text is trimmed and parsed as a floating-point number, then rounded. For example, "
        // 3.6 " gives 4, and "abc" gives DISP_E_TYPEMISMATCH.
        const double number = fromBstr(value.bstrVal).trimmed().toDouble(&ok);
        return ok ? fromReal(number, out) : DISP_E_TYPEMISMATCH;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Where a text result goes: straight into the caller's BSTR, or (for a variant reference) into a BSTR of
// ours that is put into the caller's variant after the call.
HRESULT takeOutText(const VARIANT& argument, int index, Arguments& arguments) {
    // With a direct BSTR reference, the method writes into the caller's string slot during the
    // call.
    if (argument.vt == (VT_BSTR | VT_BYREF) && argument.pbstrVal) {
        arguments.out[index] = argument.pbstrVal;
        return S_OK;
    }
    // A variant reference may in turn hold a BSTR reference, which is used directly as in the
    // first case.
    VARIANT* target = argument.vt == (VT_VARIANT | VT_BYREF) ? argument.pvarVal : nullptr;
    if (target && target->vt == (VT_BSTR | VT_BYREF) && target->pbstrVal) {
        arguments.out[index] = target->pbstrVal;
        return S_OK;
    }
    // A variant that holds anything else than text or nothing is not overwritten.
    if (!target || (target->vt != VT_EMPTY && target->vt != VT_NULL && target->vt != VT_BSTR))
        return DISP_E_TYPEMISMATCH;
    // The result lands in our own outText slot and is moved into target only after the call.
    arguments.outVariant[index] = target;
    arguments.out[index] = &arguments.outText[index];
    return S_OK;
}

// Takes one dispatch argument as the method wants it; the failure of an argument that cannot become the
// parameter's type.
HRESULT takeArgument(Arg kind, const VARIANT& argument, int index, Arguments& arguments) {
    // Output slots are handled before dereferencing, because they need the caller's reference
    // itself and not its value.
    if (kind == Arg::OutText)
        return takeOutText(argument, index, arguments);
    VARIANT value;
    if (!dereferenced(argument, value))
        return DISP_E_TYPEMISMATCH;
    if (kind == Arg::Number)
        return toLong(value, arguments.number[index]);
    // Text parameters take only strings. A number, or an empty variant, is a type mismatch with no
    // conversion.
    if (value.vt != VT_BSTR)
        return DISP_E_TYPEMISMATCH;
    arguments.text[index] = value.bstrVal;
    return S_OK;
}

// Puts the text results made for variant references into the caller's variants.
void giveOutTexts(Arguments& arguments) {
    // Slots that got no text are skipped. For example, a cancelled FileDlg leaves the caller's
    // variants untouched.
    for (size_t i = 0; i < std::size(arguments.outVariant); ++i) {
        VARIANT* target = arguments.outVariant[i];
        if (!target || !arguments.outText[i])
            continue;
        // Empty and null variants hold nothing to free; only an old string is released before it
        // is replaced.
        if (target->vt == VT_BSTR)
            SysFreeString(target->bstrVal);
        target->vt = VT_BSTR;
        // The string is handed to the caller, and the slot is nulled so it is not owned twice.
        target->bstrVal = std::exchange(arguments.outText[i], nullptr);
    }
}

// An enumerator over no connection points.
class EmptyConnectionPoints final : public IEnumConnectionPoints {
public:
    // Each enumerator holds a module lock for its lifetime. Its count starts at 0, and every
    // creator calls AddRef right away.
    EmptyConnectionPoints() { ModuleLock::Lock(); }
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumConnectionPoints) {
            *object = static_cast<IEnumConnectionPoints*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_references; }
    // The object is deleted before the unlock, so the module stays locked until the object is
    // gone.
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
            ModuleLock::Unlock();
        }
        return left;
    }
    // Nothing is ever fetched. S_FALSE for a nonzero count signals that fewer items than asked
    // were returned.
    HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
        if (count > 0 && !points)
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        return count == 0 ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    HRESULT Reset() override { return S_OK; }
    // The clone is a fresh empty enumerator; with nothing to enumerate, there is no position to
    // carry over.
    HRESULT Clone(IEnumConnectionPoints** copy) override {
        if (!copy)
            return E_POINTER;
        *copy = new (std::nothrow) EmptyConnectionPoints;
        if (!*copy)
            return E_OUTOFMEMORY;
        (*copy)->AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references{0};
};

} // namespace

// ---- creation and identity ----

UACObject::UACObject(IUnknown* outer) : m_inner(this), m_controlling(outer ? outer : &m_inner) {
    ModuleLock::Lock();
}

// Releases the site reference taken in SetSite and drops this object's module lock.
UACObject::~UACObject() {
    if (m_site)
        m_site->Release();
    ModuleLock::Unlock();
}

// The new object starts with a count of 0. On success the count goes 0 → 1 (AddRef) → 2 (query) →
// 1 (Release), leaving only the caller's reference.
HRESULT UACObject::Create(IUnknown* outer, REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Inside an aggregate the outer object may only ask for the inner unknown.
    if (outer && !(riid == IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    auto* created = new (std::nothrow) UACObject(outer);
    if (!created)
        return E_OUTOFMEMORY;
    created->m_inner.AddRef();
    const HRESULT hr = created->m_inner.QueryInterface(riid, object);
    created->m_inner.Release(); // destroys the object when the query failed
    return hr;
}

// Asking for IUnknown returns the non-delegating inner unknown, which an outer object keeps. Every
// other interface returns a pointer whose IUnknown delegates, and IDispatch is answered with the
// IBrimvaultUACreg pointer.
HRESULT UACObject::Inner::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown)
        *object = static_cast<IUnknown*>(this);
    else if (riid == IID_IBrimvaultUACreg || riid == IID_IDispatch)
        *object = static_cast<IBrimvaultUACreg*>(self);
    else if (riid == IID_IConnectionPointContainer)
        *object = static_cast<IConnectionPointContainer*>(self);
    else if (riid == IID_IObjectWithSite)
        *object = static_cast<IObjectWithSite*>(self);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // For the object's interfaces this AddRef goes through m_controlling, so inside an aggregate
    // it counts on the outer object.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

// All interfaces share one counter. Only this inner unknown and its Release touch it.
ULONG UACObject::Inner::AddRef() {
    return ++self->m_references;
}

// The object is deleted once the last reference is gone; the destructor then releases the site and
// the module lock.
ULONG UACObject::Inner::Release() {
    const ULONG left = --self->m_references;
    if (left == 0)
        delete self;
    return left;
}

// Inside an aggregate these three calls go to the outer object; otherwise they go to m_inner.
HRESULT UACObject::QueryInterface(REFIID riid, void** object) {
    return m_controlling->QueryInterface(riid, object);
}

ULONG UACObject::AddRef() {
    return m_controlling->AddRef();
}

ULONG UACObject::Release() {
    return m_controlling->Release();
}

// ---- IDispatch ----

// No type information is carried: callers use GetIDsOfNames and Invoke.
HRESULT UACObject::GetTypeInfoCount(UINT* count) {
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// The type info count is 0, so every index is out of range.
HRESULT UACObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

// Only names[0] can resolve. For example, {"CopyFile", "bOverwrite"} gives {13, DISPID_UNKNOWN}
// and DISP_E_UNKNOWNNAME, while ids[0] is still filled.
HRESULT UACObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    if (!names || !ids)
        return E_POINTER;
    return guarded([&] {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            // Only method names are known; parameter names are not.
            const Method* method = i == 0 && names[i] ? methodByName(QString::fromUtf16(names[i])) : nullptr;
            ids[i] = method ? method->id : DISPID_UNKNOWN;
            if (!method)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    });
}

// The checks run in order, so the first failing one sets the result: interface, method, flags,
// named arguments, count, then each argument.
HRESULT UACObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT* argumentError) {
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const Method* method = methodById(id);
    // Property access is not supported. A call whose flags include DISPATCH_METHOD, even alongside
    // DISPATCH_PROPERTYGET, is accepted.
    if (!method || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (!params)
        return E_POINTER;
    if (params->cNamedArgs > 0)
        return DISP_E_NONAMEDARGS;
    // There are no optional parameters: the count must equal argCount exactly.
    if (params->cArgs != static_cast<UINT>(method->argCount))
        return DISP_E_BADPARAMCOUNT;
    if (params->cArgs > 0 && !params->rgvarg)
        return E_POINTER;
    Arguments arguments;
    for (int i = 0; i < method->argCount; ++i) {
        // The arguments come last one first.
        const VARIANT& value = params->rgvarg[method->argCount - 1 - i];
        // For CopyFile, i = 0 reads rgvarg[2]. If the third parameter (i = 2) fails, argumentError
        // is 0, its position in rgvarg.
        if (const HRESULT taken = takeArgument(method->args[static_cast<size_t>(i)], value, i, arguments);
            taken != S_OK) {
            if (argumentError)
                *argumentError = static_cast<UINT>(method->argCount - 1 - i);
            return taken;
        }
    }
    // The lambdas of non-returning methods ignore their result pointer, so null is passed to them.
    BSTR returned = nullptr;
    const HRESULT hr = method->call(this, arguments, method->returns ? &returned : nullptr);
    // Output texts are moved back whatever hr says, since a method may have written them before
    // failing.
    giveOutTexts(arguments);
    if (method->returns) {
        // The BSTR's ownership passes to result. With no result to hold it, the string is freed
        // here.
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = returned;
        } else {
            SysFreeString(returned);
        }
    } else if (result) {
        // Non-returning methods report an empty variant.
        result->vt = VT_EMPTY;
    }
    return hr;
}

// ---- the host's user interface ----

StoreMethods::Ui UACObject::ui() {
    // The host is looked up anew on each call. With no site, or with a site lacking
    // IBrimvaultUACHost, host stays null.
    IBrimvaultUACHost* found = nullptr;
    if (m_site && m_site->QueryInterface(IID_IBrimvaultUACHost, reinterpret_cast<void**>(&found)) != S_OK)
        found = nullptr;
    // The functions hold the host's reference for as long as they live.
    const std::shared_ptr<IBrimvaultUACHost> host(found, [](IBrimvaultUACHost* h) {
        if (h)
            h->Release();
    });
    StoreMethods::Ui ui;
    // Without a host, or when a string cannot be allocated, the message goes to stderr instead.
    ui.showInfo = [host](const QString& text) {
        BSTR message = nullptr;
        BSTR caption = nullptr;
        if (host && toBstr(text, &message) && toBstr(QStringLiteral("Info"), &caption))
            host->ShowMessage(message, caption, MB_ICONINFORMATION);
        else
            std::fprintf(stderr, "Info: %s\n", text.toUtf8().constData());
        // Both strings may still be null here, and freeing a null BSTR does nothing.
        SysFreeString(message);
        SysFreeString(caption);
    };
    ui.saveAs = [host](const QString& fileName, const QString& filter, const QString& title,
                       const QString& defaultFolder, QString& fileTitle, QString& filePath) {
        // With no host there is no dialog, and FileDlg then returns S_FALSE.
        if (!host)
            return false;
        BSTR in[4] = {};
        bool ok = toBstr(fileName, &in[0]) && toBstr(filter, &in[1]) && toBstr(title, &in[2]) &&
                  toBstr(defaultFolder, &in[3]);
        BSTR chosenTitle = nullptr;
        BSTR chosenPath = nullptr;
        // If any input failed to convert, the dialog is never shown.
        ok = ok && host->SaveFileDialog(in[0], in[1], in[2], in[3], &chosenTitle, &chosenPath) == S_OK;
        if (ok) {
            fileTitle = fromBstr(chosenTitle);
            filePath = fromBstr(chosenPath);
        }
        // Every input slot is freed, including those left null by an earlier failed conversion.
        for (BSTR text : in)
            SysFreeString(text);
        SysFreeString(chosenTitle);
        SysFreeString(chosenPath);
        return ok;
    };
    return ui;
}

// The new site is AddRef'd before the old one is released, so setting the same site twice cannot
// free it in between. Passing null clears the site.
HRESULT UACObject::SetSite(IUnknown* site) {
    if (site)
        site->AddRef();
    if (m_site)
        m_site->Release();
    m_site = site;
    return S_OK;
}

// With no site, E_FAIL is returned and *site stays null.
HRESULT UACObject::GetSite(REFIID riid, void** site) {
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(riid, site) : E_FAIL;
}

// ---- IConnectionPointContainer ----

HRESULT UACObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
    // Each call hands out a new empty enumerator that holds one reference for the caller.
    if (!points)
        return E_POINTER;
    *points = new (std::nothrow) EmptyConnectionPoints;
    if (!*points)
        return E_OUTOFMEMORY;
    (*points)->AddRef();
    return S_OK;
}

// Every IID is refused, because the object offers no connection points.
HRESULT UACObject::FindConnectionPoint(REFIID, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
}

// ---- the methods ----

HRESULT UACObject::WriteDefaultRootPath(BSTR str) {
    // Each void method below follows this shape: convert inputs, call StoreMethods, then map its
    // boolean through result inside guarded.
    return guarded([&] { return result(StoreMethods::WriteDefaultRootPath(fromBstr(str))); });
}

HRESULT UACObject::WriteDefaultFolderPath(BSTR folderPath) {
    return guarded([&] { return result(StoreMethods::WriteDefaultFolderPath(fromBstr(folderPath))); });
}

// A null output pointer is refused before any work is done.
HRESULT UACObject::ReadDefaultFolderPath(BSTR folderPath, BSTR* restr) {
    if (!restr)
        return E_POINTER;
    return guarded(
        [&] { return giveText(StoreMethods::ReadDefaultFolderPath(fromBstr(folderPath)), restr); });
}

HRESULT UACObject::ReadDefaultRootPath(BSTR* returnStr) {
    if (!returnStr)
        return E_POINTER;
    return guarded([&] { return giveText(StoreMethods::ReadDefaultRootPath(), returnStr); });
}

HRESULT UACObject::ReadRegString(BSTR key, BSTR value, BSTR* returnStr) {
    if (!returnStr)
        return E_POINTER;
    return guarded(
        [&] { return giveText(StoreMethods::ReadRegString(fromBstr(key), fromBstr(value)), returnStr); });
}

HRESULT UACObject::GetPathFromReg(BSTR* bsOut) {
    if (!bsOut)
        return E_POINTER;
    return guarded([&] { return giveText(StoreMethods::GetPathFromReg(), bsOut); });
}

// ui() gives StoreMethods access to the host's message box for this operation.
HRESULT UACObject::DeleteFolder(BSTR bsFolder, BSTR bsSelectedDftFolderPath, LONG bCheckDftFolder) {
    return guarded([&] {
        return result(StoreMethods::DeleteFolder(fromBstr(bsFolder), fromBstr(bsSelectedDftFolderPath),
                                                 bCheckDftFolder != 0, ui()));
    });
}

HRESULT UACObject::DeleteFile(BSTR bsFile) {
    return guarded([&] { return result(StoreMethods::DeleteFile(fromBstr(bsFile))); });
}

HRESULT UACObject::MakeIdxFile(BSTR bsFolderName, BSTR bsData, LONG bIsRemake) {
    return guarded([&] {
        return result(StoreMethods::MakeIdxFile(fromBstr(bsFolderName), fromBstr(bsData), bIsRemake != 0));
    });
}

// The second parameter is accepted but unused.
HRESULT UACObject::ChangeReadStatus(BSTR bsFileName, INT, INT flag) {
    return guarded([&] { return result(StoreMethods::ChangeReadStatus(fromBstr(bsFileName), flag)); });
}

HRESULT UACObject::RemoveMetaTagFromFile(BSTR bsSrcPath, BSTR bsFilePath) {
    return guarded([&] {
        return result(StoreMethods::RemoveMetaTagFromFile(fromBstr(bsSrcPath), fromBstr(bsFilePath)));
    });
}

HRESULT UACObject::CopyFile(BSTR bsEmlFullPath, BSTR bsTempFullName, LONG bOverwrite) {
    // The flag is the copy's "fail if the target exists".
    return guarded([&] {
        return result(
            StoreMethods::CopyFile(fromBstr(bsEmlFullPath), fromBstr(bsTempFullName), bOverwrite != 0));
    });
}

// The text is returned whether or not the read succeeded, and only the HRESULT tells the two
// apart.
HRESULT UACObject::readFileAtOnce(BSTR bsEmlFullPath, BSTR* bsReturn) {
    if (!bsReturn)
        return E_POINTER;
    return guarded([&] {
        QString text;
        const bool read = StoreMethods::ReadFileAtOnce(fromBstr(bsEmlFullPath), text);
        return giveText(text, bsReturn, read);
    });
}

// Both output pointers must be non-null, even though a cancel writes neither of them.
HRESULT UACObject::FileDlg(BSTR bsFileName, BSTR bsFilter, BSTR bsTitle, BSTR bsDefaultFolder,
                           BSTR* bsFileTitle, BSTR* bsFilePath) {
    if (!bsFileTitle || !bsFilePath)
        return E_POINTER;
    return guarded([&] {
        QString fileTitle;
        QString filePath;
        const StoreMethods::Ui host = ui();
        if (!host.saveAs(fromBstr(bsFileName), fromBstr(bsFilter), fromBstr(bsTitle),
                         fromBstr(bsDefaultFolder), fileTitle, filePath))
            return S_FALSE; // cancelled: the outputs stay as they were
        // The title is kept local so it can be freed if the path conversion fails. A failed path
        // conversion leaves *bsFilePath null.
        BSTR title = nullptr;
        if (!toBstr(fileTitle, &title) || !toBstr(filePath, bsFilePath)) {
            SysFreeString(title);
            return E_OUTOFMEMORY;
        }
        *bsFileTitle = title;
        return S_OK;
    });
}

HRESULT UACObject::ChangeSubject(BSTR bsFileName, BSTR bsNewSubject) {
    return guarded(
        [&] { return result(StoreMethods::ChangeSubject(fromBstr(bsFileName), fromBstr(bsNewSubject))); });
}

HRESULT UACObject::WriteTextFile(BSTR bsFile, BSTR bsData) {
    return guarded([&] { return result(StoreMethods::WriteTextFile(fromBstr(bsFile), fromBstr(bsData))); });
}

HRESULT UACObject::SetFileStatus(BSTR bsPath, LONG lStatus) {
    // Only the low byte is passed on. For example, 0x1234 gives 0x34, and -1 gives 0xFF.
    return guarded([&] { return result(StoreMethods::SetFileStatus(fromBstr(bsPath), lStatus & 0xFF)); });
}

HRESULT UACObject::PasteFolder(BSTR bsOldFullPath, BSTR bsNewFullPath, LONG bIsMove,
                               LONG renameOnDuplicated) {
    return guarded([&] {
        return result(StoreMethods::PasteFolder(fromBstr(bsOldFullPath), fromBstr(bsNewFullPath),
                                                bIsMove != 0, renameOnDuplicated != 0));
    });
}

HRESULT UACObject::SaveFileB64(BSTR bsContent, BSTR bsFilePath) {
    return guarded(
        [&] { return result(StoreMethods::SaveFileB64(fromBstr(bsContent), fromBstr(bsFilePath))); });
}

// Any nonzero bUTF8 counts as true.
HRESULT UACObject::WriteBinaryFile(BSTR bsFileName, BSTR bsContent, LONG bUTF8) {
    return guarded([&] {
        return result(StoreMethods::WriteBinaryFile(fromBstr(bsFileName), fromBstr(bsContent), bUTF8 != 0));
    });
}

HRESULT UACObject::RemoveMetaTagFromFile2(BSTR bsFilePath) {
    return guarded([&] { return result(StoreMethods::RemoveMetaTagFromFile2(fromBstr(bsFilePath))); });
}

HRESULT UACObject::Rename(BSTR bsOld, BSTR bsNew) {
    return guarded([&] { return result(StoreMethods::Rename(fromBstr(bsOld), fromBstr(bsNew))); });
}

HRESULT UACObject::MakeFolder(BSTR bsDir, LONG bRemake) {
    // Like DeleteFolder, this passes the host UI so StoreMethods can report to the user.
    return guarded([&] { return result(StoreMethods::MakeFolder(fromBstr(bsDir), bRemake != 0, ui())); });
}

// Converts the path and reports StoreMethods' outcome as S_OK or S_FALSE.
HRESULT UACObject::DeleteAllIdx(BSTR bsPath) {
    return guarded([&] { return result(StoreMethods::DeleteAllIdx(fromBstr(bsPath))); });
}
