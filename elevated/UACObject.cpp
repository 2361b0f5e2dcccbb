#include "UACObject.h"

#include "MimeDecoder.h"
#include "ModuleLock.h"

#include <QString>

#include <array>
#include <cstdio>
#include <memory>
#include <new>

namespace {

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
    return *out != nullptr;
}

HRESULT result(bool done) {
    return done ? S_OK : S_FALSE;
}

// Runs a method's work; nothing thrown inside leaves the component.
template <class Work> HRESULT guarded(Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return S_FALSE;
    }
}

HRESULT giveText(const QString& text, BSTR* out, bool done = true) {
    if (!toBstr(text, out))
        return E_OUTOFMEMORY;
    return result(done);
}

// ---- dispatch: one table of every method, by name and by DISPID ----

enum class Arg { Text, Number, OutText };

struct Arguments {
    BSTR text[6] = {};
    LONG number[6] = {};
    BSTR* out[6] = {};
};

using Call = HRESULT (*)(IBrimvaultUACreg*, const Arguments&, BSTR* returned);

struct Method {
    const char16_t* name;
    DISPID id;
    std::array<Arg, 6> args;
    int argCount; // arguments a dispatch caller passes
    bool returns; // the last parameter is the result (out, retval)
    Call call;
};

constexpr Arg T = Arg::Text;
constexpr Arg N = Arg::Number;
constexpr Arg O = Arg::OutText;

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

const Method* methodById(DISPID id) {
    for (const Method& method : kMethods) {
        if (method.id == id)
            return &method;
    }
    return nullptr;
}

const Method* methodByName(const QString& name) {
    for (const Method& method : kMethods) {
        if (name.compare(QString::fromUtf16(method.name), Qt::CaseInsensitive) == 0)
            return &method;
    }
    return nullptr;
}

// Takes one dispatch argument as the method wants it; false on a type the method cannot take.
bool takeArgument(Arg kind, VARIANT& value, int index, Arguments& arguments) {
    const WORD type = value.vt & ~VT_BYREF;
    const bool byRef = value.vt & VT_BYREF;
    switch (kind) {
    case Arg::Text:
        if (type != VT_BSTR)
            return false;
        arguments.text[index] = byRef ? (value.pbstrVal ? *value.pbstrVal : nullptr) : value.bstrVal;
        return true;
    case Arg::Number:
        if (byRef)
            return false;
        if (type == VT_I4 || type == VT_INT)
            arguments.number[index] = value.lVal;
        else if (type == VT_I2)
            arguments.number[index] = value.iVal;
        else
            return false;
        return true;
    case Arg::OutText:
        if (value.vt != (VT_BSTR | VT_BYREF) || !value.pbstrVal)
            return false;
        arguments.out[index] = value.pbstrVal;
        return true;
    }
    return false;
}

// An enumerator over no connection points.
class EmptyConnectionPoints final : public IEnumConnectionPoints {
public:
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
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
            ModuleLock::Unlock();
        }
        return left;
    }
    HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
        if (count > 0 && !points)
            return E_POINTER;
        if (fetched)
            *fetched = 0;
        return count == 0 ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override { return count == 0 ? S_OK : S_FALSE; }
    HRESULT Reset() override { return S_OK; }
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

UACObject::~UACObject() {
    if (m_site)
        m_site->Release();
    ModuleLock::Unlock();
}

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
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG UACObject::Inner::AddRef() {
    return ++self->m_references;
}

ULONG UACObject::Inner::Release() {
    const ULONG left = --self->m_references;
    if (left == 0)
        delete self;
    return left;
}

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

HRESULT UACObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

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

HRESULT UACObject::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT* argumentError) {
    if (!(riid == IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    const Method* method = methodById(id);
    if (!method || !(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (!params)
        return E_POINTER;
    if (params->cNamedArgs > 0)
        return DISP_E_NONAMEDARGS;
    if (params->cArgs != static_cast<UINT>(method->argCount))
        return DISP_E_BADPARAMCOUNT;
    if (params->cArgs > 0 && !params->rgvarg)
        return E_POINTER;
    Arguments arguments;
    for (int i = 0; i < method->argCount; ++i) {
        // The arguments come last one first.
        VARIANT& value = params->rgvarg[method->argCount - 1 - i];
        if (!takeArgument(method->args[static_cast<size_t>(i)], value, i, arguments)) {
            if (argumentError)
                *argumentError = static_cast<UINT>(method->argCount - 1 - i);
            return DISP_E_TYPEMISMATCH;
        }
    }
    BSTR returned = nullptr;
    const HRESULT hr = method->call(this, arguments, method->returns ? &returned : nullptr);
    if (method->returns) {
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = returned;
        } else {
            SysFreeString(returned);
        }
    } else if (result) {
        result->vt = VT_EMPTY;
    }
    return hr;
}

// ---- the host's user interface ----

StoreMethods::Ui UACObject::ui() {
    IBrimvaultUACHost* found = nullptr;
    if (m_site && m_site->QueryInterface(IID_IBrimvaultUACHost, reinterpret_cast<void**>(&found)) != S_OK)
        found = nullptr;
    // The functions hold the host's reference for as long as they live.
    const std::shared_ptr<IBrimvaultUACHost> host(found, [](IBrimvaultUACHost* h) {
        if (h)
            h->Release();
    });
    StoreMethods::Ui ui;
    ui.showInfo = [host](const QString& text) {
        BSTR message = nullptr;
        BSTR caption = nullptr;
        if (host && toBstr(text, &message) && toBstr(QStringLiteral("Info"), &caption))
            host->ShowMessage(message, caption, MB_ICONINFORMATION);
        else
            std::fprintf(stderr, "Info: %s\n", text.toUtf8().constData());
        SysFreeString(message);
        SysFreeString(caption);
    };
    ui.saveAs = [host](const QString& fileName, const QString& filter, const QString& title,
                       const QString& defaultFolder, QString& fileTitle, QString& filePath) {
        if (!host)
            return false;
        BSTR in[4] = {};
        bool ok = toBstr(fileName, &in[0]) && toBstr(filter, &in[1]) && toBstr(title, &in[2]) &&
                  toBstr(defaultFolder, &in[3]);
        BSTR chosenTitle = nullptr;
        BSTR chosenPath = nullptr;
        ok = ok && host->SaveFileDialog(in[0], in[1], in[2], in[3], &chosenTitle, &chosenPath) == S_OK;
        if (ok) {
            fileTitle = fromBstr(chosenTitle);
            filePath = fromBstr(chosenPath);
        }
        for (BSTR text : in)
            SysFreeString(text);
        SysFreeString(chosenTitle);
        SysFreeString(chosenPath);
        return ok;
    };
    return ui;
}

HRESULT UACObject::SetSite(IUnknown* site) {
    if (site)
        site->AddRef();
    if (m_site)
        m_site->Release();
    m_site = site;
    return S_OK;
}

HRESULT UACObject::GetSite(REFIID riid, void** site) {
    if (!site)
        return E_POINTER;
    *site = nullptr;
    return m_site ? m_site->QueryInterface(riid, site) : E_FAIL;
}

// ---- IConnectionPointContainer ----

HRESULT UACObject::EnumConnectionPoints(IEnumConnectionPoints** points) {
    if (!points)
        return E_POINTER;
    *points = new (std::nothrow) EmptyConnectionPoints;
    if (!*points)
        return E_OUTOFMEMORY;
    (*points)->AddRef();
    return S_OK;
}

HRESULT UACObject::FindConnectionPoint(REFIID, IConnectionPoint** point) {
    if (!point)
        return E_POINTER;
    *point = nullptr;
    return CONNECT_E_NOCONNECTION;
}

// ---- the methods ----

HRESULT UACObject::WriteDefaultRootPath(BSTR str) {
    return guarded([&] { return result(StoreMethods::WriteDefaultRootPath(fromBstr(str))); });
}

HRESULT UACObject::WriteDefaultFolderPath(BSTR folderPath) {
    return guarded([&] { return result(StoreMethods::WriteDefaultFolderPath(fromBstr(folderPath))); });
}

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

HRESULT UACObject::readFileAtOnce(BSTR bsEmlFullPath, BSTR* bsReturn) {
    if (!bsReturn)
        return E_POINTER;
    return guarded([&] {
        QString text;
        const bool read = StoreMethods::ReadFileAtOnce(fromBstr(bsEmlFullPath), text);
        return giveText(text, bsReturn, read);
    });
}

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
        [&] { return result(MimeDecoder::ChangeSubject(fromBstr(bsFileName), fromBstr(bsNewSubject))); });
}

HRESULT UACObject::WriteTextFile(BSTR bsFile, BSTR bsData) {
    return guarded([&] { return result(StoreMethods::WriteTextFile(fromBstr(bsFile), fromBstr(bsData))); });
}

HRESULT UACObject::SetFileStatus(BSTR bsPath, LONG lStatus) {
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
    return guarded([&] { return result(StoreMethods::MakeFolder(fromBstr(bsDir), bRemake != 0, ui())); });
}

HRESULT UACObject::DeleteAllIdx(BSTR bsPath) {
    return guarded([&] { return result(StoreMethods::DeleteAllIdx(fromBstr(bsPath))); });
}
