#pragma once

#include <string>
#include <string_view>

// One mail of a groupware folder view, handed to the main dialog's per-mail callback.
struct MailMetaData {
    // The subject of a mail whose subject column in the view is empty.
    static constexpr std::u16string_view kUntitled = u"Untitled";

    std::u16string unid;
    std::u16string subject; // kUntitled when the view's subject column is empty
    std::u16string column3; // the view's fourth column
    std::u16string folder;  // name of the server folder that holds the mail
    int index = 0;          // position in its folder's view, from 0 in every folder
};
