#pragma once

// Loads a data folder into the groupware fixture. Layout (all texts UTF-8):
//   documents/<UNID>/meta.txt        lines "title=", "from=", "to=", "date=" (title required)
//   documents/<UNID>/body.html       content of "BodyStart"
//   documents/<UNID>/header.html     optional; replaces the header made from meta.txt
//   documents/<UNID>/images/*        images, served under GroupwareFixture::filePath
//   documents/<UNID>/attachments/*   attachments, listed in "AttachStart"
//   documents/<UNID>/frames/<n>.html optional IFRAME pages 1, 2, ... (replace the body)
//   folders.txt                      lines "path|name|UNID,UNID,..."; "#" starts a comment
//   resources/*                      served as "/resources/<name>" (the title image)
// The folder views list the named documents with their titles as subjects.

#include "GroupwareFixture.h"

#include <filesystem>
#include <string>
#include <vector>

struct FixtureDataResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> documentIds; // in load order
};

FixtureDataResult loadFixtureData(const std::filesystem::path& folder, GroupwareFixture& server);
