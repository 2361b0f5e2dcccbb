/*
 * Translates the UiPrompt enums into QMessageBox values and back, then shows a modal box and
 * returns the pressed button's answer. The default button comes from defaultAnswer, so Enter picks
 * the same answer that the logging and recording prompts return.
 */
#include "QtUiPrompt.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

// Ok and any unlisted value give a single Ok button.
QMessageBox::StandardButtons toButtons(UiPrompt::Buttons buttons) {
    switch (buttons) {
    case UiPrompt::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case UiPrompt::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case UiPrompt::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case UiPrompt::Ok:
        break;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon toIcon(UiPrompt::Icon icon) {
    switch (icon) {
    case UiPrompt::Information:
        return QMessageBox::Information;
    case UiPrompt::Warning:
        return QMessageBox::Warning;
    case UiPrompt::Critical:
        return QMessageBox::Critical;
    case UiPrompt::Question:
        return QMessageBox::Question;
    case UiPrompt::NoIcon:
        break;
    }
    return QMessageBox::NoIcon;
}

// Used only to choose the default button from the answer that defaultAnswer gives.
QMessageBox::StandardButton toButton(UiPrompt::Answer answer) {
    switch (answer) {
    case UiPrompt::AnswerCancel:
        return QMessageBox::Cancel;
    case UiPrompt::AnswerYes:
        return QMessageBox::Yes;
    case UiPrompt::AnswerNo:
        return QMessageBox::No;
    case UiPrompt::AnswerOk:
        break;
    }
    return QMessageBox::Ok;
}

// Takes an int because exec returns the pressed button's code. Any code other than Cancel, Yes or
// No, Ok included, reads as AnswerOk.
UiPrompt::Answer toAnswer(int button) {
    switch (button) {
    case QMessageBox::Cancel:
        return UiPrompt::AnswerCancel;
    case QMessageBox::Yes:
        return UiPrompt::AnswerYes;
    case QMessageBox::No:
        return UiPrompt::AnswerNo;
    default:
        return UiPrompt::AnswerOk;
    }
}

} // namespace

UiPrompt::Answer QtUiPrompt::ask(const QString& text, const QString& caption, Buttons buttons, Icon icon,
                                 DefaultButton defaultButton) {
    // An empty caption puts the application's name in the title bar.
    const QString title = caption.isEmpty() ? QCoreApplication::applicationName() : caption;
    QMessageBox box(toIcon(icon), title, text, toButtons(buttons), m_parent);
    // For example, YesNoCancel with SecondIsDefault gives AnswerNo, so No becomes the button that
    // Enter presses.
    box.setDefaultButton(toButton(defaultAnswer(buttons, defaultButton)));
    return toAnswer(box.exec());
}
