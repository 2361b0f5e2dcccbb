/*
 * Fills the dialog's shared data from the launch values and clears it again. Most text values pass
 * through the thread's ANSI code page before they are stored. The server URL loses its trailing
 * slash, and the database path gets its leading slash normalised and always ends with "/".
 */
#include "DownDlgData.h"

#include "AnsiCodec.h"
#include "StorageLayout.h"

namespace {

// The text as the thread's ANSI code page holds it: characters the code page
// cannot represent are replaced.
QString ThroughAnsi(const QString& text) {
    // Encoding to the code page and decoding back replaces each character the code page cannot
    // hold.
    const AnsiCodec codec;
    return codec.toUnicode(codec.fromUnicode(text));
}

} // namespace

const QString DownDlgData::kSearchErrorMarker = QStringLiteral("\u2549SEARCH ERROR\u2549");

// m_nDocCount counts the rows already in m_mapIndexUnid. m_strFolderName takes the default folder
// as given, without the ANSI pass that m_strDefaultFolderName gets.
void DownDlgData::StoreLaunchValues(const LaunchValues& values) {
    m_strUserName = StorageLayout::UserFolderName(values.roamingName, values.userName);

    m_strServerUrl = StorageLayout::RemoveTrailingSlash(ThroughAnsi(values.host));
    m_strDbPath = StorageLayout::NormalizeLeadingSlash(ThroughAnsi(values.url));
    if (!m_strDbPath.endsWith(QLatin1Char('/')))
        m_strDbPath += QLatin1Char('/');
    m_strTitlePath = values.titlePath;
    m_pszSeparator = values.separator;
    m_strDefaultFolderName = ThroughAnsi(values.defaultFolder);
    m_strCharset = ThroughAnsi(values.charset);
    m_strLanguage = ThroughAnsi(values.language);
    m_nRTag = values.rtag;
    m_bDebug = values.debug;
    m_bRemakeFolders = values.remakeFolders;
    m_bAllowResetDefault = values.allowResetDefault;
    m_bRemoveMetaCharset = values.removeMetaCharset;
    m_bUseNewPath = values.useNewPath;
    m_bEncodeHeader = values.encodeHeader;
    m_bDownloadMessages = values.downloadMessages;

    m_arrSubFolders = StorageLayout::SubFolderNames(values.subFolders, values.separator);
    m_nDocCount = static_cast<int>(m_mapIndexUnid.size());

    m_strLaunchRootPath = values.rootPath;
    m_strRootName = m_strUserName;
    m_strFolderName = values.defaultFolder;
}

// The document maps, charset, language and title path are kept. m_bRemakeFolders goes back to
// true, not false.
void DownDlgData::ResetState() {
    m_strServerUrl.clear();
    m_strDbPath.clear();
    m_strUserName.clear();
    m_strRootPath.clear();
    m_strDefaultFolderPath.clear();
    m_strSelectedFolderPath.clear();
    m_strSelectedDftFolderPath.clear();
    m_strSelectedParentPath.clear();
    m_strAddMessage.clear();
    m_strFolderClipboard.clear();
    m_pszSeparator.clear();
    m_arrSubFolders.clear();
    m_nDocCount = 0;
    m_nTotalSize = 0;
    m_bClipboardCut = 0;
    m_bDownloading = false;
    m_bDeletedOnServer = false;
    m_bFolderChosen = 0;
    m_bDebug = false;
    m_bAllowResetDefault = false;
    m_bRemakeFolders = true;
}

// The marker is replaced only when a search-error title is set; otherwise the marker itself is
// shown.
QString DownDlgData::DisplayTitle(const QString& title) const {
    if (title == kSearchErrorMarker && !m_strSearchErrorTitle.isEmpty())
        return m_strSearchErrorTitle;
    return title;
}
