// Delete of a folder.

#include "FolderCommandsFixture.h"

namespace {

// Builds a folder A under root whose messages lie only in its sub-folders B, B/Dft and C, each
// with its own .idx beside it. It also holds an empty nested folder and a symbolic link to a
// folder outside root.
class DeleteFixture : public FolderCommandsTest {
protected:
    void SetUp() override {
        FolderCommandsTest::SetUp();
        // outside is under tmp but not under root, so any removal through the link would show in
        // keep.eml.
        outside = tmp.path() + "/outside";
        write(outside + "/keep.eml", "outside message");
        // A holds no message itself; its sub-folders do.
        write(root + "/A.idx");
        write(root + "/A/B/b.eml");
        write(root + "/A/B.idx");
        write(root + "/A/B/Dft/d.eml", "default message");
        write(root + "/A/B/Dft.idx", "default index");
        write(root + "/A/C/c.eml");
        write(root + "/A/C.idx");
        QDir().mkpath(root + "/A/Empty/Deeper");
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                            QFile::encodeName(root + "/A/link").constData()),
                  0);
        // With B/Dft as the saved default folder, deleting A must keep B/Dft, its index and the
        // folder B that holds it.
        paths.savedDefaultPath = root + "/A/B/Dft";
    }
    QString outside;
};

TEST_F(DeleteFixture, KeepsDefaultFolderAndLinkTargetsAndDropsIndexesAfterTheirMessages) {
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    // Answering yes to every box shows three of them in turn: the confirmation, the not-empty
    // question and the default-folder notice.
    EXPECT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgFolderNotEmpty,
                                    g_uiMessages.MsgContainsDefaultFolder}));
    // B stays only because it holds Dft, and B.idx goes because b.eml is gone; Dft.idx stays
    // beside its kept message.
    EXPECT_EQ(
        snapshot(root + "/A"),
        (std::map<QString, QByteArray>{
            {"B/", {}}, {"B/Dft/", {}}, {"B/Dft/d.eml", "default message"}, {"B/Dft.idx", "default index"}}));
    EXPECT_FALSE(exists(root + "/A.idx"));
    EXPECT_EQ(read(outside + "/keep.eml"), "outside message");
    // The default folder was kept in place, so no new setting is saved.
    EXPECT_TRUE(saved.isEmpty());
}

TEST_F(DeleteFixture, NoAtEitherQuestionChangesNothing) {
    const auto before = snapshot(root);
    // The first run says No at the confirmation; the second says Yes, then No at the not-empty
    // question. Each run must return false with root unchanged.
    for (const std::deque<Answer>& answers : {std::deque<Answer>{UiPrompt::AnswerNo},
                                              std::deque<Answer>{UiPrompt::AnswerYes, UiPrompt::AnswerNo}}) {
        prompt.answers = answers;
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
        EXPECT_EQ(snapshot(root), before);
    }
}

TEST_F(DeleteFixture, EnterAtTheQuestionsKeepsEverything) {
    const auto before = snapshot(root);
    // No answers are queued, so each box takes Enter, which picks the default button; with the
    // second button as default, Enter declines.
    FolderCommands cmd = commands();
    EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
    // The second call gets past the confirmation, then takes Enter at the not-empty question.
    prompt.answers = {UiPrompt::AnswerYes};
    EXPECT_FALSE(cmd.DeleteFolder(root + "/A"));
    EXPECT_EQ(snapshot(root), before);
    ASSERT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgConfirmDelete,
                                    g_uiMessages.MsgFolderNotEmpty}));
    for (const auto& box : prompt.boxes)
        EXPECT_EQ(box.defaultButton, UiPrompt::SecondIsDefault);
}

TEST_F(DeleteFixture, AsksTheNotEmptyQuestionForMessagesAtAnyDepth) {
    write(tmp.path() + "/Deep/One/Two/late.eml");
    QDir().mkpath(tmp.path() + "/Hollow/One/Two");
    // Deep holds one message three levels down, so the not-empty question follows the confirmation
    // (two boxes). Hollow holds only empty folders, so only the confirmation shows. Both folders
    // are removed.
    for (const char* name : {"/Deep", "/Hollow"}) {
        prompt.boxes.clear();
        FolderCommands cmd = commands();
        EXPECT_TRUE(deleteAnsweringYes(cmd, tmp.path() + name));
        EXPECT_EQ(shown().size(), QString(name) == "/Deep" ? 2 : 1) << name;
        EXPECT_FALSE(exists(tmp.path() + name));
    }
}

TEST_F(DeleteFixture, AsksTheNotEmptyQuestionForMessagesUnderNamesNotInUtf8) {
    // Names on disk are bytes; these are no valid UTF-8.
    const QByteArray folder = QFile::encodeName(tmp.path()) + "/Odd";
    // The first case puts the message inside a folder whose name is not UTF-8; the second gives
    // the message itself such a name.
    const QByteArray cases[] = {folder + "/F\xff/m.eml", folder + "/\xfe.eml"};
    for (const QByteArray& message : cases) {
        prompt.boxes.clear();
        // This mkdir must succeed on every pass, so the removal at the end of the previous pass
        // must have emptied the folder.
        ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
        ::mkdir(message.left(message.lastIndexOf('/')).constData(), 0700);
        const int fd = ::open(message.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        // No at the not-empty question must keep the odd-named file, which shows that the scan saw
        // it.
        prompt.answers = {UiPrompt::AnswerYes, UiPrompt::AnswerNo};
        FolderCommands cmd = commands();
        EXPECT_FALSE(cmd.DeleteFolder(tmp.path() + "/Odd"));
        EXPECT_EQ(shown(), QStringList({g_uiMessages.MsgConfirmDelete, g_uiMessages.MsgFolderNotEmpty}));
        EXPECT_TRUE(exists(QFile::decodeName(folder))) << message.toStdString();
        EXPECT_EQ(::access(message.constData(), F_OK), 0) << message.toStdString();
        FileOps().remove(folder.toStdString());
    }
}

// A.idx is a folder holding a message, not an index file. Deleting, copying or moving A must leave
// it in place and never carry it along as A's index.
TEST_F(FolderCommandsTest, AFolderNamedLikeAnIndexIsNoIndex) {
    write(root + "/A/a.eml", "a");
    write(root + "/A.idx/keep.eml", "sibling message");
    QDir().mkpath(root + "/B");
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    EXPECT_FALSE(exists(root + "/A"));
    EXPECT_EQ(read(root + "/A.idx/keep.eml"), "sibling message");
    // A is written again so that both the copy and the move have a source.
    write(root + "/A/a.eml", "a");
    for (bool move : {false, true}) {
        EXPECT_TRUE(cmd.CopyOrMoveFolder(root + "/A", root + "/B", move, true)) << move;
        EXPECT_EQ(read(root + "/A.idx/keep.eml"), "sibling message") << move;
        EXPECT_FALSE(exists(root + "/B/A.idx")) << move;
        EXPECT_FALSE(exists(root + "/B/A (2).idx")) << move;
    }
}

TEST_F(DeleteFixture, FailedRemovalKeepsTheIndexOfMessagesLeftAndTellsWhy) {
    // Only the removal of c.eml fails, with EACCES; every other step goes through.
    fault = [](FileOps::Step step, const QString& path) {
        return step == FileOps::Step::Remove && path.endsWith("/c.eml") ? EACCES : 0;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    ASSERT_EQ(prompt.boxes.size(), 4u);
    // The fourth box, after the three questions, names the file and the system's text for the
    // error.
    EXPECT_TRUE(prompt.boxes[3].text.contains("c.eml: Permission denied"))
        << prompt.boxes[3].text.toStdString();
    EXPECT_TRUE(exists(root + "/A/C/c.eml"));
    EXPECT_TRUE(exists(root + "/A/C.idx"));
    EXPECT_FALSE(exists(root + "/A.idx")); // A itself held no message
    EXPECT_FALSE(exists(root + "/A/B/b.eml"));
    EXPECT_FALSE(exists(root + "/A/B.idx"));
}

TEST_F(DeleteFixture, CancelStopsTheDeleteWhereItIs) {
    const auto before = snapshot(root);
    bool cancelled = false;
    // The user cancels before the first entry goes.
    fault = [&cancelled](FileOps::Step step, const QString&) {
        if (step != FileOps::Step::Remove || cancelled)
            return 0;
        cancelled = true;
        return ECANCELED;
    };
    FolderCommands cmd = commands();
    EXPECT_TRUE(deleteAnsweringYes(cmd, root + "/A"));
    EXPECT_EQ(snapshot(root), before);
    EXPECT_EQ(shown().size(), 3u);
}

} // namespace
