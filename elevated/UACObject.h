#pragma once

#include "BrimvaultUAC.h"
#include "StoreMethods.h"

#include <atomic>

// The COM object BrimvaultUACreg: IBrimvaultUACreg (also answered as
// IDispatch), an IConnectionPointContainer without connection points, and
// IObjectWithSite for the host's user interface. It can live alone or inside
// an aggregate; every live object holds one lock on the module.
class UACObject final : public IBrimvaultUACreg, public IConnectionPointContainer, public IObjectWithSite {
public:
    // Creates an object (inside `outer` when given) and queries it for riid.
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object);

    // IUnknown: delegates to the controlling unknown.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    // IBrimvaultUACreg
    HRESULT WriteDefaultRootPath(BSTR str) override;
    HRESULT WriteDefaultFolderPath(BSTR folderPath) override;
    HRESULT ReadDefaultFolderPath(BSTR folderPath, BSTR* restr) override;
    HRESULT ReadDefaultRootPath(BSTR* returnStr) override;
    HRESULT ReadRegString(BSTR key, BSTR value, BSTR* returnStr) override;
    HRESULT GetPathFromReg(BSTR* bsOut) override;
    HRESULT DeleteFolder(BSTR bsFolder, BSTR bsSelectedDftFolderPath, LONG bCheckDftFolder) override;
    HRESULT DeleteFile(BSTR bsFile) override;
    HRESULT MakeIdxFile(BSTR bsFolderName, BSTR bsData, LONG bIsRemake) override;
    HRESULT ChangeReadStatus(BSTR bsFileName, INT iRow, INT flag) override;
    HRESULT RemoveMetaTagFromFile(BSTR bsSrcPath, BSTR bsFilePath) override;
    HRESULT CopyFile(BSTR bsEmlFullPath, BSTR bsTempFullName, LONG bOverwrite) override;
    HRESULT readFileAtOnce(BSTR bsEmlFullPath, BSTR* bsReturn) override;
    HRESULT FileDlg(BSTR bsFileName, BSTR bsFilter, BSTR bsTitle, BSTR bsDefaultFolder, BSTR* bsFileTitle,
                    BSTR* bsFilePath) override;
    HRESULT ChangeSubject(BSTR bsFileName, BSTR bsNewSubject) override;
    HRESULT WriteTextFile(BSTR bsFile, BSTR bsData) override;
    HRESULT SetFileStatus(BSTR bsPath, LONG lStatus) override;
    HRESULT PasteFolder(BSTR bsOldFullPath, BSTR bsNewFullPath, LONG bIsMove,
                        LONG renameOnDuplicated) override;
    HRESULT SaveFileB64(BSTR bsContent, BSTR bsFilePath) override;
    HRESULT WriteBinaryFile(BSTR bsFileName, BSTR bsContent, LONG bUTF8) override;
    HRESULT RemoveMetaTagFromFile2(BSTR bsFilePath) override;
    HRESULT Rename(BSTR bsOld, BSTR bsNew) override;
    HRESULT MakeFolder(BSTR bsDir, LONG bRemake) override;
    HRESULT DeleteAllIdx(BSTR bsPath) override;

    // IConnectionPointContainer
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

    // IObjectWithSite
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** site) override;

private:
    // The object's own IUnknown, which never delegates (the inner unknown of an aggregate).
    struct Inner final : IUnknown {
        UACObject* self;
        explicit Inner(UACObject* object) : self(object) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
    };

    explicit UACObject(IUnknown* outer);
    ~UACObject();

    StoreMethods::Ui ui();

    Inner m_inner;
    IUnknown* m_controlling;
    std::atomic<ULONG> m_references{0};
    IUnknown* m_site = nullptr;
};
