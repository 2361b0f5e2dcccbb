#include "UiPrompt.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

class LoggingUiPrompt : public UiPrompt {
public:
    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon) override {
        std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return firstAnswer(buttons);
    }
};

LoggingUiPrompt g_loggingPrompt;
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

UiPrompt::Answer UiPrompt::firstAnswer(Buttons buttons) {
    return (buttons == YesNo || buttons == YesNoCancel) ? AnswerYes : AnswerOk;
}

UiPrompt::Answer ShowMessage(const QString& text, const QString& caption, UiPrompt::Buttons buttons,
                             UiPrompt::Icon icon) {
    if (!onUiThread()) {
        std::fprintf(stderr, "[%s] %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
        return UiPrompt::firstAnswer(buttons);
    }
    return UiPrompt::current().ask(text, caption, buttons, icon);
}

UiPrompt::Answer RecordingUiPrompt::ask(const QString& text, const QString& caption, Buttons buttons,
                                        Icon icon) {
    boxes.push_back({text, caption, buttons, icon});
    if (answers.empty())
        return firstAnswer(buttons);
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
}
