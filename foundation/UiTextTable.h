#pragma once

#include <QString>

#include <array>
#include <span>

// Labels, column headers, row states and menu items of the main dialog and its
// helpers. The one instance g_uiText starts empty and is filled from the current
// language bundle at start-up (LanguageResources::refillUiTexts); it is read on
// the UI thread only. "<N>" and "<M>" in the texts are filled by their readers
// through PlaceholderText, never through a printf format.
struct UiTextTable {
    QString SelectionStatus; // "<N>" total rows, "<M>" ticked rows
    QString DownloadLabel;
    QString CloseLabel;
    QString DeleteAfterDownloadLabel;
    // Title, radio group caption, the three modes, change and cancel of a
    // folder policy choice. Not filled at start-up (see folderPolicyEntries).
    std::array<QString, 7> FolderPolicyTexts;
    QString ColumnTitle; // keeps its leading and inner blanks
    QString ColumnState; // keeps its trailing blanks
    QString ColumnProgress;
    QString ColumnReceived;
    QString StateWaiting;
    QString StateInitializing;
    QString StateConnecting;
    QString StateConverting;
    QString MenuChangeTitle;
    QString MenuSelectAll;
    QString MenuDeselectAll;
    std::array<QString, 9>
        MenuFolderTexts; // rename, new, delete, copy, paste, cut, clear clipboard, set default, reset default
    QString NewNameLabel;
    QString EnterNewNamePrompt;
    QString OverwriteLabel;
    QString OthersSuffix; // "<N>" further recipients

    // One field, the string id it is filled from and the program's own text.
    struct Entry {
        int id;
        QString& (*field)(UiTextTable&);
        const char16_t* builtinText;
    };
    // The fields filled at start-up, in field order.
    static std::span<const Entry> entries();
    // FolderPolicyTexts: their ids and texts are part of the program's own
    // table, but nothing fills or reads the fields at run time.
    static std::span<const Entry> folderPolicyEntries();
};

extern UiTextTable g_uiText;
