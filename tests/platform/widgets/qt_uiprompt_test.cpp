// The Qt message boxes behind ShowMessage: buttons, icon, caption and the
// answer of the button the user presses.
#include "QtUiPrompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class QtUiPromptTest : public QObject {
    Q_OBJECT

private:
    // Holds what the box showed at the moment of pressing, since the box is gone once ShowMessage
    // returns.
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };

    static QMessageBox* shownBox() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

    // Presses the button once the box is shown and notes what the box held;
    // gives up after a bounded number of tries.
    static void pressWhenShown(QMessageBox::StandardButton button, Seen& seen, int triesLeft = 100) {
        // The timer fires from the event loop that runs while the box is shown; seen is held by
        // reference and must outlive that call. 100 tries of 10 ms give about one second.
        QTimer::singleShot(10, [button, &seen, triesLeft] {
            QMessageBox* box = shownBox();
            if (!box) {
                if (triesLeft > 0)
                    pressWhenShown(button, seen, triesLeft - 1);
                return;
            }
            seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
            // If the box lacks the asked-for button, reject still closes it, so the test fails on
            // the comparisons instead of hanging.
            if (QAbstractButton* target = box->button(button))
                target->click();
            else
                box->reject();
        });
    }

    static void pressEnterWhenShown(int triesLeft = 100) {
        QTimer::singleShot(10, [triesLeft] {
            QMessageBox* box = shownBox();
            if (!box) {
                if (triesLeft > 0)
                    pressEnterWhenShown(triesLeft - 1);
                return;
            }
            // Return presses whichever button the box has as its default.
            QTest::keyClick(box, Qt::Key_Return);
        });
    }

private slots:
    // Each row gives the buttons asked for, the button pressed, the answer expected and the
    // QMessageBox buttons the box must show.
    void answersWithThePressedButton_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("shown");
        QTest::newRow("ok") << int(UiPrompt::Ok) << int(QMessageBox::Ok) << int(UiPrompt::AnswerOk)
                            << int(QMessageBox::Ok);
        QTest::newRow("cancel") << int(UiPrompt::OkCancel) << int(QMessageBox::Cancel)
                                << int(UiPrompt::AnswerCancel) << int(QMessageBox::Ok | QMessageBox::Cancel);
        QTest::newRow("no") << int(UiPrompt::YesNo) << int(QMessageBox::No) << int(UiPrompt::AnswerNo)
                            << int(QMessageBox::Yes | QMessageBox::No);
        QTest::newRow("yes") << int(UiPrompt::YesNoCancel) << int(QMessageBox::Yes)
                             << int(UiPrompt::AnswerYes)
                             << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    }

    void answersWithThePressedButton() {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        QFETCH(int, shown);
        QtUiPrompt prompt;
        ScopedUiPrompt installed(prompt);
        Seen seen;
        pressWhenShown(QMessageBox::StandardButton(press), seen);
        // Blocks until the timer has pressed the button, then the answer is compared with the
        // row's.
        QCOMPARE(int(ShowMessage("Update?", "Info", UiPrompt::Buttons(buttons), UiPrompt::Question)), answer);
        QCOMPARE(seen.text, QString("Update?"));
        QCOMPARE(seen.title, QString("Info"));
        QCOMPARE(seen.icon, QMessageBox::Question);
        QCOMPARE(int(seen.buttons), shown);
    }

    // Enter presses the button the caller named as the default, so a question
    // that guards against loss can make the harmless answer the one Enter gives.
    void enterPressesTheNamedDefaultButton_data() {
        // The last row shows that the second button of OkCancel is Cancel.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");
        QTest::newRow("yes first") << int(UiPrompt::YesNo) << int(UiPrompt::FirstIsDefault)
                                   << int(UiPrompt::AnswerYes);
        QTest::newRow("no second") << int(UiPrompt::YesNo) << int(UiPrompt::SecondIsDefault)
                                   << int(UiPrompt::AnswerNo);
        QTest::newRow("cancel third")
            << int(UiPrompt::YesNoCancel) << int(UiPrompt::ThirdIsDefault) << int(UiPrompt::AnswerCancel);
        QTest::newRow("cancel second")
            << int(UiPrompt::OkCancel) << int(UiPrompt::SecondIsDefault) << int(UiPrompt::AnswerCancel);
    }

    void enterPressesTheNamedDefaultButton() {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);
        QtUiPrompt prompt;
        ScopedUiPrompt installed(prompt);
        // Queued before ShowMessage, whose box it then closes with Return.
        pressEnterWhenShown();
        QCOMPARE(int(ShowMessage("Delete?", "Info", UiPrompt::Buttons(buttons), UiPrompt::Warning,
                                 UiPrompt::DefaultButton(defaultButton))),
                 answer);
        // Off the UI thread no box appears; the answer is still the default's.
        QCOMPARE(
            int(UiPrompt::defaultAnswer(UiPrompt::Buttons(buttons), UiPrompt::DefaultButton(defaultButton))),
            answer);
    }

    // Calls ask directly, with no prompt installed, to show that an empty caption becomes the
    // application name.
    void emptyCaptionShowsTheProgramName() {
        QApplication::setApplicationName("Brimvault_Client");
        QtUiPrompt prompt;
        Seen seen;
        pressWhenShown(QMessageBox::Ok, seen);
        QCOMPARE(prompt.ask("File not found.", QString(), UiPrompt::Ok, UiPrompt::Critical,
                            UiPrompt::FirstIsDefault),
                 UiPrompt::AnswerOk);
        QCOMPARE(seen.title, QString("Brimvault_Client"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
    }
};

// Builds the application object the boxes need and runs each private slot, feeding rows from its
// _data slot.
QTEST_MAIN(QtUiPromptTest)
#include "qt_uiprompt_test.moc"
