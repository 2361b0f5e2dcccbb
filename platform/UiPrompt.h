#pragma once

#include <QString>

#include <deque>
#include <vector>

// Stand-in for the platform's message boxes. Code that wants to tell the user
// something calls ShowMessage; what actually appears is decided by the prompt
// installed by the application (Qt message boxes) or by a test (a recorder).
class UiPrompt {
public:
    enum Buttons { Ok, OkCancel, YesNo, YesNoCancel };
    enum Icon { NoIcon, Information, Warning, Critical, Question };
    enum Answer { AnswerOk, AnswerCancel, AnswerYes, AnswerNo };
    // The button that Enter presses; a box that asks before something is lost names the harmless one.
    enum DefaultButton { FirstIsDefault, SecondIsDefault, ThirdIsDefault };

    virtual ~UiPrompt();
    virtual Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
                       DefaultButton defaultButton) = 0;

    // The installed prompt; by default one that writes the text to stderr and
    // answers with the default button.
    static UiPrompt& current();
    // Installs a prompt (not owned); nullptr restores the default.
    static void install(UiPrompt* prompt);

    // The answer of the button that Enter presses.
    static Answer defaultAnswer(Buttons buttons, DefaultButton defaultButton);
};

// Shows a box through the installed prompt when called on the UI thread. On any
// other thread no box may appear: the text is only logged and the default
// button's answer is returned.
UiPrompt::Answer ShowMessage(const QString& text, const QString& caption = QString(),
                             UiPrompt::Buttons buttons = UiPrompt::Ok, UiPrompt::Icon icon = UiPrompt::NoIcon,
                             UiPrompt::DefaultButton defaultButton = UiPrompt::FirstIsDefault);

// Records every box and answers from a script; for tests.
class RecordingUiPrompt : public UiPrompt {
public:
    struct Box {
        QString text;
        QString caption;
        Buttons buttons;
        Icon icon;
        DefaultButton defaultButton;
    };

    std::vector<Box> boxes;
    std::deque<Answer> answers; // consumed in order; when empty, the default button's answer (Enter)

    Answer ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
               DefaultButton defaultButton) override;
};

// Installs a prompt for the lifetime of a scope, then restores the default.
class ScopedUiPrompt {
public:
    explicit ScopedUiPrompt(UiPrompt& prompt) { UiPrompt::install(&prompt); }
    ~ScopedUiPrompt() { UiPrompt::install(nullptr); }
    ScopedUiPrompt(const ScopedUiPrompt&) = delete;
    ScopedUiPrompt& operator=(const ScopedUiPrompt&) = delete;
};
