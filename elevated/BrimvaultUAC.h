#pragma once
// The store-operations component BRIMVAULTUAC: one creatable class, BrimvaultUACreg, with one dual
// interface, IBrimvaultUACreg, offered through the four exported functions below.
//
// A host loads the shared library, gets the class object with DllGetClassObject(CLSID_BrimvaultUACreg,
// IID_IClassFactory, ...) and creates the object with IClassFactory::CreateInstance. The methods can be
// called through the interface's table or through IDispatch (GetIDsOfNames / Invoke, by name or DISPID).
// Every method returns S_OK or S_FALSE (E_POINTER for a missing output pointer); text results are new
// BSTRs that the caller frees with SysFreeString.
//
// Message boxes and the Save-As dialog belong to the host: a host that wants them gives the object a site
// (IObjectWithSite::SetSite) that answers IBrimvaultUACHost. Without one, message texts go to standard error
// and FileDlg answers S_FALSE, as if cancelled.
//
// The component acts with the rights of the process that loads it.

#include "ComAbi.h"

inline constexpr CLSID CLSID_BrimvaultUACreg = {
    0x3A7E51B2, 0x90C4, 0x4E6F, {0xA1, 0xD8, 0x27, 0xB5, 0xC0, 0xF9, 0xE3, 0x14}};
inline constexpr IID IID_IBrimvaultUACreg = {
    0xB41D0C6E, 0x5F27, 0x4A93, {0x8E, 0x02, 0xD9, 0x6C, 0x1A, 0x7F, 0x3B, 0x58}};
inline constexpr IID IID_IBrimvaultUACHost = {
    0x5E1C7A93, 0x2D48, 0x4B6F, {0x9A, 0x0E, 0x3C, 0x71, 0xD5, 0x8B, 0x2F, 0x46}};

struct IBrimvaultUACreg : IDispatch {
    // Storage-path settings and registry values.
    virtual HRESULT WriteDefaultRootPath(BSTR str) = 0;
    virtual HRESULT WriteDefaultFolderPath(BSTR folderPath) = 0;
    virtual HRESULT ReadDefaultFolderPath(BSTR folderPath, BSTR* restr) = 0;
    virtual HRESULT ReadDefaultRootPath(BSTR* returnStr) = 0;
    virtual HRESULT ReadRegString(BSTR key, BSTR value, BSTR* returnStr) = 0;
    virtual HRESULT GetPathFromReg(BSTR* bsOut) = 0;
    // Folders and files of the store.
    virtual HRESULT DeleteFolder(BSTR bsFolder, BSTR bsSelectedDftFolderPath, LONG bCheckDftFolder) = 0;
    virtual HRESULT DeleteFile(BSTR bsFile) = 0;
    virtual HRESULT MakeIdxFile(BSTR bsFolderName, BSTR bsData, LONG bIsRemake) = 0;
    virtual HRESULT ChangeReadStatus(BSTR bsFileName, INT iRow, INT flag) = 0;
    virtual HRESULT RemoveMetaTagFromFile(BSTR bsSrcPath, BSTR bsFilePath) = 0;
    virtual HRESULT CopyFile(BSTR bsEmlFullPath, BSTR bsTempFullName, LONG bOverwrite) = 0;
    virtual HRESULT readFileAtOnce(BSTR bsEmlFullPath, BSTR* bsReturn) = 0;
    virtual HRESULT FileDlg(BSTR bsFileName, BSTR bsFilter, BSTR bsTitle, BSTR bsDefaultFolder,
                            BSTR* bsFileTitle, BSTR* bsFilePath) = 0;
    virtual HRESULT ChangeSubject(BSTR bsFileName, BSTR bsNewSubject) = 0;
    virtual HRESULT WriteTextFile(BSTR bsFile, BSTR bsData) = 0;
    virtual HRESULT SetFileStatus(BSTR bsPath, LONG lStatus) = 0;
    virtual HRESULT PasteFolder(BSTR bsOldFullPath, BSTR bsNewFullPath, LONG bIsMove,
                                LONG renameOnDuplicated) = 0;
    virtual HRESULT SaveFileB64(BSTR bsContent, BSTR bsFilePath) = 0;
    virtual HRESULT WriteBinaryFile(BSTR bsFileName, BSTR bsContent, LONG bUTF8) = 0;
    virtual HRESULT RemoveMetaTagFromFile2(BSTR bsFilePath) = 0;
    virtual HRESULT Rename(BSTR bsOld, BSTR bsNew) = 0;
    virtual HRESULT MakeFolder(BSTR bsDir, LONG bRemake) = 0;
    virtual HRESULT DeleteAllIdx(BSTR bsPath) = 0;
};

// What the host offers the component for talking to the user.
struct IBrimvaultUACHost : IUnknown {
    // A message box without owner; flags as the platform's message box flags (MB_ICONINFORMATION = 0x40).
    virtual HRESULT ShowMessage(BSTR text, BSTR caption, UINT flags) = 0;
    // A Save-As dialog: S_OK with the chosen file's name and full path, S_FALSE when cancelled. filter holds
    // pairs of description and pattern separated by "|".
    virtual HRESULT SaveFileDialog(BSTR fileName, BSTR filter, BSTR title, BSTR defaultFolder,
                                   BSTR* fileTitle, BSTR* filePath) = 0;
};

constexpr UINT MB_ICONINFORMATION = 0x40;

// The four exports of the shared library.
extern "C" {
HRESULT DllCanUnloadNow();
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}
