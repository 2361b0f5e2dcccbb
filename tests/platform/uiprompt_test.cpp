/*
 * Checks ShowMessage, which sends a box to whatever UiPrompt a ScopedUiPrompt has installed. A
 * RecordingUiPrompt notes each box and answers from its queued answers. With no prompt installed,
 * or with no answers left, the answer is the one the default button gives.
 */
#include "UiPrompt.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <thread>

TEST(UiPromptTest, RecorderKeepsBoxesAndAnswersFromScript) {
    RecordingUiPrompt recorder;
    ScopedUiPrompt scope(recorder);
    // One queued answer: the first box takes it, and the second has none left and gets its default
    // button's answer.
    recorder.answers = {UiPrompt::AnswerNo};
    EXPECT_EQ(ShowMessage("Delete?", "Info", UiPrompt::YesNo, UiPrompt::Question), UiPrompt::AnswerNo);
    EXPECT_EQ(ShowMessage("Done"), UiPrompt::AnswerOk);
    ASSERT_EQ(recorder.boxes.size(), 2u);
    EXPECT_EQ(recorder.boxes[0].text, "Delete?");
    EXPECT_EQ(recorder.boxes[0].caption, "Info");
    EXPECT_EQ(recorder.boxes[0].icon, UiPrompt::Question);
    // A call that passes only text shows a box with just an Ok button.
    EXPECT_EQ(recorder.boxes[1].buttons, UiPrompt::Ok);
}

TEST(UiPromptTest, UnansweredBoxesGiveTheDefaultButtonsAnswer) {
    // Unless told otherwise, the first button is the default, so Yes for YesNoCancel and Ok for
    // OkCancel.
    EXPECT_EQ(ShowMessage("text", "caption", UiPrompt::YesNoCancel), UiPrompt::AnswerYes);
    EXPECT_EQ(ShowMessage("text", "caption", UiPrompt::OkCancel), UiPrompt::AnswerOk);
    EXPECT_EQ(ShowMessage("text", "caption", UiPrompt::YesNo, UiPrompt::Warning, UiPrompt::SecondIsDefault),
              UiPrompt::AnswerNo);
    RecordingUiPrompt recorder;
    ScopedUiPrompt scope(recorder);
    EXPECT_EQ(ShowMessage("Delete?", "", UiPrompt::YesNo, UiPrompt::Warning, UiPrompt::SecondIsDefault),
              UiPrompt::AnswerNo);
    EXPECT_EQ(recorder.boxes.at(0).defaultButton, UiPrompt::SecondIsDefault);
}

TEST(UiPromptTest, WorkerThreadOnlyLogs) {
    int argc = 1;
    char name[] = "uiprompt_test";
    char* argv[] = {name, nullptr};
    // The application object sets which thread counts as the UI thread; a box asked for from any
    // other thread is not recorded and gets the default answer.
    QCoreApplication app(argc, argv);
    RecordingUiPrompt recorder;
    ScopedUiPrompt scope(recorder);
    UiPrompt::Answer answer = UiPrompt::AnswerCancel;
    std::thread worker([&] {
        answer = ShowMessage("from a worker", "caption", UiPrompt::YesNo, UiPrompt::Question,
                             UiPrompt::SecondIsDefault);
    });
    worker.join();
    EXPECT_EQ(answer, UiPrompt::AnswerNo);
    EXPECT_TRUE(recorder.boxes.empty());
    ShowMessage("from the UI thread");
    EXPECT_EQ(recorder.boxes.size(), 1u);
}
