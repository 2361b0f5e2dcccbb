/*
 * Defines the one UiTextTable instance and two tables that each pair a string id, a field accessor
 * and the program's own text. entries() covers every field except FolderPolicyTexts, and
 * folderPolicyEntries() covers those seven elements. Accessors for array fields return one fixed
 * element, so each element has its own id and text.
 */
#include "UiTextTable.h"

// Every field starts empty; nothing in this file fills it.
UiTextTable g_uiText;

// A function-local static built once on the first call; the span stays valid for the program's
// life.
std::span<const UiTextTable::Entry> UiTextTable::entries() {
    using Table = UiTextTable;
    // The program's own (Korean) labels, in field order.
    static const Entry table[] = {
        {2300, [](Table& t) -> QString& { return t.SelectionStatus; }, u"총 <N>건중 <M>건 선택"},
        {2301, [](Table& t) -> QString& { return t.DownloadLabel; }, u"다운로드"},
        {2302, [](Table& t) -> QString& { return t.CloseLabel; }, u"닫기"},
        {2303, [](Table& t) -> QString& { return t.DeleteAfterDownloadLabel; }, u"다운로드후 삭제"},
        {2320, [](Table& t) -> QString& { return t.ColumnTitle; },
         u"                            제         목"},
        {2321, [](Table& t) -> QString& { return t.ColumnState; }, u"진행상태    "},
        {2322, [](Table& t) -> QString& { return t.ColumnProgress; }, u"진 행 률"},
        {2327, [](Table& t) -> QString& { return t.ColumnReceived; }, u"받은크기"},
        {2323, [](Table& t) -> QString& { return t.StateWaiting; }, u"작업대기중..."},
        {2324, [](Table& t) -> QString& { return t.StateInitializing; }, u"초기화중......"},
        {2325, [](Table& t) -> QString& { return t.StateConnecting; }, u"URL연결중....."},
        {2326, [](Table& t) -> QString& { return t.StateConverting; }, u"변환중비중...."},
        {2330, [](Table& t) -> QString& { return t.MenuChangeTitle; }, u"제목변경"},
        {2331, [](Table& t) -> QString& { return t.MenuSelectAll; }, u"전체선택"},
        {2332, [](Table& t) -> QString& { return t.MenuDeselectAll; }, u"선택해제"},
        {2340, [](Table& t) -> QString& { return t.MenuFolderTexts[0]; }, u"폴더이름변경"},
        {2341, [](Table& t) -> QString& { return t.MenuFolderTexts[1]; }, u"새폴더"},
        {2342, [](Table& t) -> QString& { return t.MenuFolderTexts[2]; }, u"폴더삭제"},
        {2343, [](Table& t) -> QString& { return t.MenuFolderTexts[3]; }, u"복사하기"},
        {2344, [](Table& t) -> QString& { return t.MenuFolderTexts[4]; }, u"붙여넣기"},
        {2345, [](Table& t) -> QString& { return t.MenuFolderTexts[5]; }, u"잘라내기"},
        {2346, [](Table& t) -> QString& { return t.MenuFolderTexts[6]; }, u"클립보드비우기"},
        {2347, [](Table& t) -> QString& { return t.MenuFolderTexts[7]; }, u"기본폴더지정"},
        {2348, [](Table& t) -> QString& { return t.MenuFolderTexts[8]; }, u"기본폴더 초기화"},
        {2351, [](Table& t) -> QString& { return t.NewNameLabel; }, u"새이름"},
        {2353, [](Table& t) -> QString& { return t.EnterNewNamePrompt; }, u"변경할 이름을 입력하세요."},
        {2352, [](Table& t) -> QString& { return t.OverwriteLabel; }, u"덮어쓰기"},
        {2350, [](Table& t) -> QString& { return t.OthersSuffix; }, u"외 <N>명"},
    };
    // 28 entries: the 19 single fields and the 9 elements of MenuFolderTexts.
    return table;
}

// Kept apart from entries(), so code that walks only entries() leaves FolderPolicyTexts empty.
std::span<const UiTextTable::Entry> UiTextTable::folderPolicyEntries() {
    using Table = UiTextTable;
    // Ids 2311 to 2317 map in order to elements 0 to 6, which matches the array size of 7.
    static const Entry table[] = {
        {2311, [](Table& t) -> QString& { return t.FolderPolicyTexts[0]; }, u"기본 폴더 위치 변경"},
        {2312, [](Table& t) -> QString& { return t.FolderPolicyTexts[1]; }, u"기존 폴더 정책"},
        {2313, [](Table& t) -> QString& { return t.FolderPolicyTexts[2]; },
         u"기존 폴더는 그대로 두고 새로운 기본 폴더만 생성"},
        {2314, [](Table& t) -> QString& { return t.FolderPolicyTexts[3]; },
         u"기존 폴더는 그대로 두고 새로운 기본 폴더에 내용 복사"},
        {2315, [](Table& t) -> QString& { return t.FolderPolicyTexts[4]; },
         u"기존 폴더는 지우고 새로운 기본 폴더에 내용 복사"},
        {2316, [](Table& t) -> QString& { return t.FolderPolicyTexts[5]; }, u"변경"},
        {2317, [](Table& t) -> QString& { return t.FolderPolicyTexts[6]; }, u"취소"},
    };
    // Like entries(), a span into a static array.
    return table;
}
