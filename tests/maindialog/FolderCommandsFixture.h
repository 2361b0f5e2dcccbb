#pragma once
// The fixture of the folder commands' tests: a store of the user "kim" in a
// temporary folder, a settings store that records what is saved, a runner
// that injects file-system faults, and the recorded message boxes.

#include "FolderCommands.h"
#include "ProfileIni.h"
#include "StagingName.h"
#include "StorageLayout.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using Answer = UiPrompt::Answer;
using Rename = FolderCommands::RenameResult;

inline void write(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

inline QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool exists(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Every entry below `folder` (links not followed) with the content of its files.
inline std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> entries;
    const QFileInfoList list =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : list) {
        const QString name = info.fileName();
        if (name.startsWith(".brimvault."))
            continue; // the store's own lock and journal
        if (info.isSymLink()) {
            entries[name] = "-> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            entries[name + "/"] = {};
            for (const auto& [sub, content] : snapshot(info.filePath()))
                entries[name + "/" + sub] = content;
        } else {
            entries[name] = read(info.filePath());
        }
    }
    return entries;
}

class FolderCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const UiMessageTable::Entry& entry : UiMessageTable::entries())
            entry.field(g_uiMessages) = QString::fromUtf16(entry.builtinText);
        ASSERT_TRUE(tmp.isValid());
        base = tmp.path() + "/store";
        root = base + "/kim";
        paths.rootPath = root;
        paths.defaultFolderPath = root + "/Inbox";
        paths.savedDefaultPath = root + "/Inbox";
        paths.subFolders = {"Sent"};
        QDir().mkpath(root + "/Inbox");
        QDir().mkpath(root + "/Sent");
    }

    FolderCommands commands() {
        return FolderCommands(
            paths,
            [this](const QString& value) {
                if (!settingsWritable)
                    return false;
                saved.append(value);
                return !saveSetting || saveSetting(value);
            },
            [this](const QString& title, const FolderCommands::Operation& operation) {
                titles.append(title);
                FileOps ops;
                ops.setCancelFlag(cancelFlag);
                if (progress)
                    ops.setProgress(progress);
                int renames = 0;
                if (fault)
                    ops.setFaultHook([this, &renames](FileOps::Step step, const std::filesystem::path& path) {
                        if (crossDevice && step == FileOps::Step::Rename && renames++ == 0)
                            return EXDEV;
                        return fault(step, QFile::decodeName(path.c_str()));
                    });
                return operation(ops);
            });
    }

    // Presses Yes at both delete questions (Enter would answer No).
    bool deleteAnsweringYes(FolderCommands& cmd, const QString& path) {
        prompt.answers = {UiPrompt::AnswerYes, UiPrompt::AnswerYes};
        const bool deleted = cmd.DeleteFolder(path);
        prompt.answers.clear();
        return deleted;
    }

    // Runs `change` in a child process (its own process group) that is killed
    // at its killAt-th kill point: every file system step is one, and the
    // change marks further ones with the kill point it is handed. Answers
    // whether the change completed, i.e. ended by itself (and succeeded).
    bool runKilledAt(int killAt, const std::function<bool(const std::function<void()>& killPoint)>& change) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            int calls = 0;
            const std::function<void()> killPoint = [&calls, killAt] {
                if (++calls == killAt)
                    ::raise(SIGKILL);
            };
            fault = [&killPoint](FileOps::Step, const QString&) {
                killPoint();
                return 0;
            };
            ::_exit(change(killPoint) ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        const bool completed = WIFEXITED(status);
        EXPECT_TRUE(!completed || WEXITSTATUS(status) == 0);
        return completed;
    }

    // The saved settings name kim's store and the default folder, as the
    // dialog's commands know them.
    void saveStorePaths(const QString& defaultFolder) {
        g_strIniPath = StorageLayout::NewModeIniPath();
        QDir().mkpath(QFileInfo(g_strIniPath).path());
        EXPECT_TRUE(ProfileIni(g_strIniPath).Write("PATH", "RootPath", base));
        EXPECT_TRUE(ProfileIni(g_strIniPath).Write("PATH", "FolderPath", defaultFolder));
        paths.rootPath = root;
        paths.savedDefaultPath = defaultFolder;
    }

    // The program's next start: the store that the saved settings name is
    // prepared (see StorageLayout), then opened as the dialog opens it.
    // Answers the storage root in use.
    QString startAgain() {
        StorageLayout start;
        start.SetSubFolders({"Sent"});
        EXPECT_TRUE(start.GenerateDftFolder(base, "kim", ""));
        paths.rootPath = start.RootPath();
        paths.defaultFolderPath = start.DefaultFolderPath();
        paths.savedDefaultPath = start.SelectedDftFolderPath();
        FolderCommands opened = commands();
        opened.TellRecovery(start.Recovery());
        opened.RecoverStore();
        return start.RootPath();
    }

    QStringList shown() const {
        QStringList texts;
        for (const auto& box : prompt.boxes)
            texts.append(box.text);
        return texts;
    }

    QTemporaryDir tmp;
    QString base;
    QString root;
    FolderStorePaths paths;
    QStringList saved;
    QStringList titles;
    bool crossDevice = false;
    bool settingsWritable = true;
    std::function<bool(const QString&)> saveSetting; // also writes a saved setting somewhere
    const std::atomic<bool>* cancelFlag = nullptr;   // the progress dialog's cancel
    FileOps::ProgressCallback progress;
    std::function<int(FileOps::Step, const QString&)> fault;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scoped{prompt};
};

} // namespace
