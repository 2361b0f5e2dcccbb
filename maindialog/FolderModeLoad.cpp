/*
 * Runs the dialog's folder-mode load. Load builds a fresh MailDirectoryBuilder and reads the
 * server's folder list. It hands the folders' local mirror paths to onFolders, then downloads the
 * named folder and its sub-folders, passing each mail to perMail. m_loading blocks a nested Load
 * from inside those callbacks, and Finish drops the reader only while no load runs. The static
 * helpers turn delivered mails and folder paths into the dialog's maps and local paths.
 */
#include "FolderModeLoad.h"

#include "DocumentListModel.h"
#include "PlatformPaths.h"

FolderModeLoad::FolderModeLoad() = default;
FolderModeLoad::~FolderModeLoad() = default;

bool FolderModeLoad::IsFolderMode(const QString& type) {
    return type == QLatin1String("F");
}

QString FolderModeLoad::ProgressText(int total, int requested) {
    return QStringLiteral("Loading %1 of %2").arg(requested).arg(total);
}

void FolderModeLoad::Load(const Source& source, const MailDirectoryBuilder::Progress& progress,
                          PerMail perMail, const OnFolders& onFolders) {
    // A nested call from a callback returns here, before the m_builder.reset() that would destroy
    // the reader whose methods are still on the stack.
    if (m_loading)
        return;
    m_loading = true;
    // The guard clears m_loading on every exit from Load, including an exception thrown by a
    // callback or by the reader.
    struct Done {
        bool& loading;
        ~Done() { loading = false; }
    } done{m_loading};
    m_builder.reset();
    m_builder = std::make_unique<MailDirectoryBuilder>();
    m_builder->SetProgressCallback(progress);
    m_builder->Request(source.folderListUrl.toStdU16String(), source.authCookie.toStdU16String());
    m_builder->ReadFolders();
    if (onFolders)
        onFolders(MirrorPaths(*m_builder));
    // perMail is captured by reference; that holds because Load does not return before
    // DownloadFolders does.
    m_builder->DownloadFolders(source.folderKey.toStdU16String(), source.folderViewUrl.toStdU16String(),
                               [&perMail](MailMetaData& mail) { perMail(mail); });
}

void FolderModeLoad::Cancel() {
    if (m_builder)
        m_builder->TakeRunToken();
}

void FolderModeLoad::Finish() {
    if (!m_loading)
        m_builder.reset();
}

int FolderModeLoad::AddMail(const MailMetaData& mail, DownDlgData& data) {
    const QString id = QString::fromStdU16String(mail.unid);
    // NextKey is read anew for each mail, so a mail listed twice gets two keys, while the id maps
    // keep one entry that the later subject and folder overwrite.
    const int key = DocumentListModel(data).NextKey();
    data.m_mapIndexUnid[key] = id;
    data.m_mapUnidTitle[id] = QString::fromStdU16String(mail.subject);
    data.m_mapUnidFolder[id] = QString::fromStdU16String(mail.folder);
    return key;
}

FolderModeLoad::FolderPaths FolderModeLoad::MirrorPaths(const MailDirectoryBuilder& builder) {
    FolderPaths folders;
    for (const auto& [name, folder] : builder.Folders()) {
        const QString serverPath = QString::fromStdU16String(folder->Path());
        const QString local = LocalFolderPath(serverPath);
        // An unusable path leaves the folder out of paths, so its mails go to the base folder;
        // refused gets one log line for it.
        if (local.isEmpty())
            folders.refused.append(
                QStringLiteral("folder mode: the server folder \"%1\" has the unusable path \"%2\"; "
                               "its mails are stored in the base folder")
                    .arg(QString::fromStdU16String(name), serverPath));
        else
            folders.paths[QString::fromStdU16String(name)] = local;
    }
    return folders;
}

QString FolderModeLoad::LocalFolderPath(const QString& serverPath) {
    // Example: "Inbox\..\x" splits into Inbox, .. and x; the ".." level fails and the empty text
    // is returned.
    for (const QString& level : serverPath.split(QLatin1Char('\\')))
        if (!PlatformPaths::IsSafeComponent(level))
            return {};
    return serverPath;
}

QString FolderModeLoad::RunBaseFolder(const QString& selectedFolder, const DownDlgData& data) {
    QString selected = selectedFolder;
    // Trailing slashes are dropped, but a lone "/" is kept. Example: "/home/u/Inbox/Project/" with
    // a mapped path "Inbox\Project" gives mirror "/Inbox/Project"; it matches, cut becomes 14 and
    // "/home/u" is returned.
    while (selected.size() > 1 && selected.endsWith(QLatin1Char('/')))
        selected.chop(1);
    // Every server folder's mirror counts, not only the read one's: the base
    // is then the same whichever folder is read, and each mail has one place.
    // Names differ by case here, so only an exact mirror is cut; something
    // must remain of the selected folder to store into.
    qsizetype cut = 0;
    for (const auto& [name, path] : data.m_mapFolderPath) {
        if (path.isEmpty())
            continue;
        const QString mirror = QLatin1Char('/') + QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // selected must be longer than the mirror, so it is never cut to nothing. The mirror's
        // leading "/" makes a match end on a whole level, and the longest match wins.
        if (mirror.size() > cut && selected.size() > mirror.size() && selected.endsWith(mirror))
            cut = mirror.size();
    }
    // With no match, the caller's text is returned as given, trailing slashes included.
    return cut == 0 ? selectedFolder : selected.left(selected.size() - cut);
}
