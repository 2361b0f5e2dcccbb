/*
 * Routes message boxes through a prompt held in a process-wide atomic pointer. When none is
 * installed, a fallback writes the caption and text to stderr and returns the default button's
 * answer. ShowMessage checks the calling thread first and only passes the request to the installed
 * prompt on the application's thread. defaultAnswer turns a button set and default position into
 * an answer, and RecordingUiPrompt stores each request before answering from its queue.
 */
#include "UiPrompt.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

class LoggingUiPrompt : public UiPrompt {
public:
    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon,
               DefaultButton defaultButton) override {
        std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return defaultAnswer(buttons, defaultButton);
    }
};

LoggingUiPrompt g_loggingPrompt;
// Read and written without a lock. The prompt it points to must outlive its installation, because
// current hands out a reference to it.
std::atomic<UiPrompt*> g_installed{nullptr};

bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no event loop on another thread
    // to protect: the calling thread is the only one showing anything.
    return app == nullptr || QThread::currentThread() == app->thread();
}

} // namespace

UiPrompt::~UiPrompt() = default;

UiPrompt& UiPrompt::current() {
    UiPrompt* prompt = g_installed.load();
    return prompt ? *prompt : g_loggingPrompt;
}

void UiPrompt::install(UiPrompt* prompt) {
    g_installed.store(prompt);
}

UiPrompt::Answer UiPrompt::defaultAnswer(Buttons buttons, DefaultButton defaultButton) {
    // Rows follow the order of Buttons and columns the order of DefaultButton. A set with fewer
    // than three buttons repeats its last answer, so OkCancel with ThirdIsDefault gives
    // AnswerCancel.
    static constexpr Answer kInOrder[][3] = {
        {AnswerOk, AnswerOk, AnswerOk},         // Ok
        {AnswerOk, AnswerCancel, AnswerCancel}, // OkCancel
        {AnswerYes, AnswerNo, AnswerNo},        // YesNo
        {AnswerYes, AnswerNo, AnswerCancel},    // YesNoCancel
    };
    return kInOrder[buttons][defaultButton];
}

UiPrompt::Answer ShowMessage(const QString& text, const QString& caption, UiPrompt::Buttons buttons,
                             UiPrompt::Icon icon, UiPrompt::DefaultButton defaultButton) {
    // Checked before current(), so a request from a worker thread never reaches the installed
    // prompt.
    if (!onUiThread()) {
        std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return UiPrompt::defaultAnswer(buttons, defaultButton);
    }
    return UiPrompt::current().ask(text, caption, buttons, icon, defaultButton);
}

UiPrompt::Answer RecordingUiPrompt::ask(const QString& text, const QString& caption, Buttons buttons,
                                        Icon icon, DefaultButton defaultButton) {
    // Recorded before the script is read, so boxes holds every call, whether scripted or
    // defaulted.
    boxes.push_back({text, caption, buttons, icon, defaultButton});
    if (answers.empty())
        return defaultAnswer(buttons, defaultButton);
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
}
