#pragma once
// The fixture of the folder commands' tests: a store of the user "kim" in a
// temporary folder, a settings store that records what is saved, a runner
// that injects file-system faults, and the recorded message boxes.

#include "FolderCommands.h"
#include "StagingName.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    std::function<int(FileOps::Step, const QString&)> fault;
    RecordingUiPrompt prompt;
    ScopedUiPrompt scoped{prompt};
};

} // namespace
