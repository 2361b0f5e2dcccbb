// What the main dialog reads from outside while it is open: the ids the page
// hands over through the bridge, and the server's title reply for them.

#include "DocumentListModel.h"
#include "DownDlgData.h"
#include "ServerRequests.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const ServerRequests::TitleList titles =
        ServerRequests::ParseTitles(QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size())));
    DownDlgData maps;
    DocumentListModel model(maps);
    model.AddDocuments(DocumentListModel::SplitIds(input), titles.titles);
    model.RemoveKeys({0, model.NextKey() - 1});
    return 0;
}
