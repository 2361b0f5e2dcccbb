// Dispatch by name and the coercion of arguments.

#include "UacHost.h"

namespace {

// GetIDsOfNames matches names in any case, as the three respelled names at the end show. Id 8
// belongs to no name, and Invoke of 8 gives DISP_E_MEMBERNOTFOUND.
TEST_F(UacHostTest, EveryNameMapsToItsDispatchId) {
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
        // One name per call, so the id array holds one element.
        LPOLESTR names1[] = {const_cast<LPOLESTR>(name)};
        DISPID id = 0;
        EXPECT_EQ(uac->GetIDsOfNames(IID_NULL, names1, 1, 0, &id), S_OK)
            << QString::fromUtf16(name).toStdString();
        EXPECT_EQ(id, expected) << QString::fromUtf16(name).toStdString();
    }
    // "DeleteFolders" is refused although it begins with "DeleteFolder", so only whole names
    // match. A refused name sets its id to DISPID_UNKNOWN.
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"DeleteFolders")};
    DISPID id = 0;
    EXPECT_EQ(uac->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(uac->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(UacHostTest, InvokeCallsTheMethodWithItsArgumentsAndResult) {
    // ReadRegString(key, value) -> text, arguments last one first.
    Bstr key("Software\\Host");
    Bstr value("Missing");
    // Automation passes arguments in reverse order: args[0] is the last parameter, the value name,
    // and args[1] is the key.
    VARIANT args[2] = {};
    args[0].vt = VT_BSTR;
    args[0].bstrVal = value;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = key;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result = {};
    ASSERT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    // A value missing from the key answers "."; the caller owns the returned BSTR, hence the
    // SysFreeString.
    EXPECT_EQ(QString::fromUtf16(result.bstrVal), ".");
    SysFreeString(result.bstrVal);

    // One argument for a method of two is refused before any coercion.
    DISPPARAMS tooFew{args, nullptr, 1, 0};
    EXPECT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &tooFew, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // A number where the key's text is expected cannot become text. puArgErr gets 1, the key's
    // index in the reversed array, not its parameter position.
    args[1].vt = VT_I4;
    args[1].lVal = 3;
    UINT bad = 99;
    EXPECT_EQ(uac->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 1u);

    // MakeFolder(path, 0) through dispatch, with a number of type INT.
    const Bstr folder = text(dir / "store" / "made");
    // MakeFolder takes its second parameter as a LONG, and VT_INT is coerced to it. A null result
    // pointer is accepted for a call whose caller wants no result.
    VARIANT make[2] = {};
    make[0].vt = VT_INT;
    make[0].intVal = 0;
    make[1].vt = VT_BSTR;
    make[1].bstrVal = folder;
    DISPPARAMS makeParams{make, nullptr, 2, 0};
    EXPECT_EQ(uac->Invoke(24, IID_NULL, 0, DISPATCH_METHOD, &makeParams, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(fs::is_directory(dir / "store" / "made"));
}

// Numbers, booleans and text holding a number become the parameter's integer; references (a scripting
// client's variables) are followed. ChangeReadStatus(file, row, flag) shows the flag it got: 1 sets "1".
TEST_F(UacHostTest, InvokeCoercesArgumentsAsAutomationDoes) {
    const fs::path eml = dir / "store" / "m.eml";
    const Bstr file = text(eml);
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
    // add copies the built VARIANT into the case by value. The BSTRs stay owned by one and word,
    // which must outlive the loop below.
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
    add(
        "R8 rounded", VT_R8, [](VARIANT& v) { v.dblVal = 0.6; }, S_OK, '1');
    // 0.5 rounds half to even, to 0, so the flag is not 1 and "0" is written; 0.6 rounds to 1.
    add(
        "R8 half to even", VT_R8, [](VARIANT& v) { v.dblVal = 0.5; }, S_OK, '0');
    add(
        "text of a number", VT_BSTR, [&](VARIANT& v) { v.bstrVal = one; }, S_OK, '1');
    // VARIANT_TRUE is -1, not 1, so "0" is written.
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
    // 0x80000000 is one more than the largest LONG, 2147483647, so the coercion overflows instead
    // of wrapping to a negative value.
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
        // Each case starts from a 0 field, so the digit read back shows only this call's flag; a
        // refused call leaves the 0.
        writeBytes(eml, "V-Ader-ReadCount:0\r\n\r\nbody");
        VARIANT args[3] = {};
        args[0] = c.flag;
        // The row parameter is given as a boolean false and becomes 0.
        args[1].vt = VT_BOOL; // the unused row
        args[1].boolVal = VARIANT_FALSE;
        // The file name is given as a variable by reference, as a scripting client passes it, and
        // is followed to its BSTR.
        args[2].vt = VT_VARIANT | VT_BYREF;
        args[2].pvarVal = &fileVariable;
        DISPPARAMS params{args, nullptr, 3, 0};
        UINT bad = 99;
        EXPECT_EQ(uac->Invoke(11, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &bad), c.expected)
            << c.name;
        EXPECT_EQ(readBytes(eml), std::string("V-Ader-ReadCount:") + c.digit + "\r\n\r\nbody") << c.name;
        // On a refused flag puArgErr is 0, the flag's index in the reversed array; on success the
        // 99 is left untouched.
        EXPECT_EQ(bad, c.expected == S_OK ? 99u : 0u) << c.name;
    }

    // A text result goes into a variable; a variable that holds something else is not overwritten.
    useSite();
    site.confirmSaveAs = true;
    const Bstr empty("");
    VARIANT title{};
    BSTR chosenPath = nullptr;
    // FileDlg has six parameters, reversed as well: dialog[0] is the chosen path as a BSTR
    // reference, dialog[1] the title as a variable, and the rest are the four inputs.
    VARIANT dialog[6] = {};
    dialog[0].vt = VT_BSTR | VT_BYREF;
    dialog[0].pbstrVal = &chosenPath;
    dialog[1].vt = VT_VARIANT | VT_BYREF;
    dialog[1].pvarVal = &title;
    for (int i = 2; i < 6; ++i) {
        dialog[i].vt = VT_BSTR;
        dialog[i].bstrVal = empty;
    }
    DISPPARAMS dialogParams{dialog, nullptr, 6, 0};
    EXPECT_EQ(uac->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &dialogParams, nullptr, nullptr, nullptr), S_OK);
    // An empty variable takes the text result as VT_BSTR. The caller frees both strings
    // afterwards.
    ASSERT_EQ(title.vt, VT_BSTR);
    EXPECT_EQ(QString::fromUtf16(title.bstrVal), "chosen.eml");
    EXPECT_EQ(QString::fromUtf16(chosenPath), "/home/me/chosen.eml");
    SysFreeString(title.bstrVal);
    SysFreeString(chosenPath);
    // A variable holding a VT_I4 is not overwritten with text: the call answers
    // DISP_E_TYPEMISMATCH, puArgErr names index 1, and the type stays VT_I4.
    title.vt = VT_I4;
    UINT bad = 99;
    EXPECT_EQ(uac->Invoke(15, IID_NULL, 0, DISPATCH_METHOD, &dialogParams, nullptr, nullptr, &bad),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(bad, 1u);
    EXPECT_EQ(title.vt, VT_I4);
}

} // namespace
