/*
 * Defines the one UiMessageTable instance and the table of built-in message texts. Each Entry
 * pairs a string id, a captureless lambda converted to the field accessor pointer, and the
 * program's own text, so code holding only a table reference can set any field by id without
 * naming it.
 */
#include "UiMessageTable.h"

// Every field starts empty; nothing in this file fills it.
UiMessageTable g_uiMessages;

// The table is a function-local static, built once on the first call, so the returned span points
// into storage that lasts for the program's life.
std::span<const UiMessageTable::Entry> UiMessageTable::entries() {
    using Table = UiMessageTable;
    // The program's own (Korean) message texts, in field order.
    static const Entry table[] = {
        {1201, [](Table& t) -> QString& { return t.MsgSelectItems; },
         u"다운로드할 메일 또는 문서를 선택하세요!"},
        {1202, [](Table& t) -> QString& { return t.MsgDeleteAfterDownload; },
         u"다운로드 후 저장되어 있던 문서 또는 메일이 서버에서 삭제됩니다."},
        {2363, [](Table& t) -> QString& { return t.MsgDeleteAfterDownloadRefresh; },
         u"다운로드 후 저장되어 있던 문서 또는 메일이 서버에서 삭제됩니다.\r\n완료 후 사용중인 그룹웨어 "
         u"화면은 새로고침 하셔야 합니다."},
        {1203, [](Table& t) -> QString& { return t.MsgStopDownload; }, u"다운로드를 중지하시겠습니까?\n"},
        {1205, [](Table& t) -> QString& { return t.MsgEnterNameCorrectly; },
         u"바꿀 이름을 정확히 입력해 주세요."},
        {1206, [](Table& t) -> QString& { return t.MsgCutSamePath; },
         u"잘라낸 폴더는 동일한 경로에 붙여넣을 수 없습니다."},
        {1207, [](Table& t) -> QString& { return t.MsgPathTooLong; },
         u"\r\n시스템이 허용하는 폴더 경로의 길이를 초과했습니다.\r\n폴더 생성을 취소합니다."},
        {1208, [](Table& t) -> QString& { return t.MsgFolderExists; },
         u"같은 이름의 폴더가 이미 존재합니다."},
        {1209, [](Table& t) -> QString& { return t.MsgContainsDefaultFolder; },
         u"선택한 폴더에 기본 폴더가 포함되어 있습니다.\n삭제를 원하시면 다른 폴더를 기본 폴더로 지정해 "
         u"주십시오."},
        {1210, [](Table& t) -> QString& { return t.MsgRootNotDefault; },
         u"루트폴더는 기본폴더로 지정할 수 없습니다."},
        {1211, [](Table& t) -> QString& { return t.MsgConfirmDelete; }, u"정말 삭제 하시겠습니까?"},
        {1212, [](Table& t) -> QString& { return t.MsgFolderNotEmpty; },
         u"내용이 있는 폴더입니다.\r\n\r\n삭제 하시겠습니까?"},
        {1213, [](Table& t) -> QString& { return t.MsgDefaultNotMovable; },
         u"기본 폴더는 이동할 수 없습니다."},
        {1214, [](Table& t) -> QString& { return t.MsgEnterTitle; }, u"제목을 입력해 주세요"},
        {1215, [](Table& t) -> QString& { return t.MsgInvalidTitlePrefix; }, u" "},
        {1224, [](Table& t) -> QString& { return t.MsgInvalidTitleChar; },
         u"는 제목에서 사용할 수 없는 문자입니다."},
        {1216, [](Table& t) -> QString& { return t.MsgTitleImageFailed; }, u"타이틀 이미지 다운로드 실패!"},
        {1217, [](Table& t) -> QString& { return t.MsgSameAsCurrentFolder; },
         u"현재 지정된 폴더와 같은 경로입니다. 다른 경로를 선택하세요"},
        {1218, [](Table& t) -> QString& { return t.MsgSelectFolder; }, u"폴더를 선택해 주세요"},
        {1223, [](Table& t) -> QString& { return t.MsgDownloadComplete; }, u"다운로드 완료!\n\n저장된 위치:"},
        {1219, [](Table& t) -> QString& { return t.MsgBlank; }, u" "},
        {1222, [](Table& t) -> QString& { return t.MsgInvalidNamePrefix; }, u" "},
        {1226, [](Table& t) -> QString& { return t.MsgNotUsable; }, u"는 사용할 수 없습니다."},
        {1221, [](Table& t) -> QString& { return t.MsgEnterName; }, u"이름을 입력해 주세요"},
        {2358, [](Table& t) -> QString& { return t.MsgCopyOldMails; },
         u"기존 버전의 메일들 새로운 위치로 복사하시겠습니까?"},
        {2359, [](Table& t) -> QString& { return t.MsgNewLocationExists; },
         u"새로운 위치가 이미 있습니다. 모두 지우시겠습니까?"},
        {2360, [](Table& t) -> QString& { return t.MsgUpdateAvailable; },
         u"새로운 업데이트가 있습니다.\n업데이트를 진행하시겠습니까?\n\n현재버전:%s\n최신버전:%s\n업데이트 "
         u"주소:%s"},
        {2361, [](Table& t) -> QString& { return t.MsgUpdateCaption; }, u"업데이트 확인"},
        {2364, [](Table& t) -> QString& { return t.MsgDuplicateNote; },
         u"※ 중복메일 취소는 이미 메일을 다운 받아 취소 된 항목입니다."},
    };
    // The array becomes a span of its 29 entries, one for each field of UiMessageTable.
    return table;
}
