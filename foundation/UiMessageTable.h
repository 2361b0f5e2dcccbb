#pragma once

#include <QString>

#include <span>

// Message-box texts. The one instance g_uiMessages starts empty and is filled
// from the current language bundle at start-up (LanguageResources::refillUiTexts);
// it is read on the UI thread only. The three "%s" of MsgUpdateAvailable are
// filled through PlaceholderText::fillInOrder, never through a printf format.
struct UiMessageTable {
    QString MsgSelectItems;
    QString MsgDeleteAfterDownload;
    QString MsgDeleteAfterDownloadRefresh;
    QString MsgStopDownload;
    QString MsgEnterNameCorrectly;
    QString MsgCutSamePath;
    QString MsgPathTooLong; // begins with CR LF
    QString MsgFolderExists;
    QString MsgContainsDefaultFolder;
    QString MsgRootNotDefault;
    QString MsgConfirmDelete;
    QString MsgFolderNotEmpty;
    QString MsgDefaultNotMovable;
    QString MsgEnterTitle;
    QString MsgInvalidTitlePrefix;
    QString MsgInvalidTitleChar;
    QString MsgTitleImageFailed;
    QString MsgSameAsCurrentFolder;
    QString MsgSelectFolder;
    QString MsgDownloadComplete;
    QString MsgBlank;
    QString MsgInvalidNamePrefix;
    QString MsgNotUsable;
    QString MsgEnterName;
    QString MsgCopyOldMails;
    QString MsgNewLocationExists;
    QString MsgUpdateAvailable; // current version, newest version, update address
    QString MsgUpdateCaption;
    QString MsgDuplicateNote;

    // One field, the string id it is filled from and the program's own text.
    struct Entry {
        int id;
        QString& (*field)(UiMessageTable&);
        const char16_t* builtinText;
    };
    static std::span<const Entry> entries();
};

extern UiMessageTable g_uiMessages;
