#include "FolderModeLoad.h"

#include "DocumentListModel.h"

FolderModeLoad::FolderModeLoad() = default;
FolderModeLoad::~FolderModeLoad() = default;

bool FolderModeLoad::IsFolderMode(const QString& type) {
    return type == QLatin1String("F");
}

QString FolderModeLoad::ProgressText(int total, int requested) {
    return QStringLiteral("Loading %1 of %2").arg(requested).arg(total);
}

void FolderModeLoad::Load(const Source& source, const MailDirectoryBuilder::Progress& progress,
                          PerMail perMail) {
    if (m_loading)
        return;
    m_loading = true;
    struct Done {
        bool& loading;
        ~Done() { loading = false; }
    } done{m_loading};
    m_builder.reset();
    m_builder = std::make_unique<MailDirectoryBuilder>();
    m_builder->SetProgressCallback(progress);
    m_builder->Request(source.folderListUrl.toStdU16String(), source.authCookie.toStdU16String());
    m_builder->ReadFolders();
    m_builder->DownloadFolders(source.folderKey.toStdU16String(), source.folderViewUrl.toStdU16String(),
                               [&perMail](MailMetaData& mail) { perMail(mail); });
}

void FolderModeLoad::Cancel() {
    if (m_builder)
        m_builder->TakeRunToken();
}

int FolderModeLoad::AddMail(const MailMetaData& mail, DownDlgData& data) {
    const QString id = QString::fromStdU16String(mail.unid);
    const int key = DocumentListModel(data).NextKey();
    data.m_mapIndexUnid[key] = id;
    data.m_mapUnidTitle[id] = QString::fromStdU16String(mail.subject);
    data.m_mapUnidFolder[id] = QString::fromStdU16String(mail.folder);
    return key;
}
