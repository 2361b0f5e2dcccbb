// The progress dialog around a folder operation: its title, the event loop that
// keeps running, and cancelling a copy from the dialog.
#include "FileOpsRunner.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Qt Test runs each private slot as a test, with init before and cleanup after each.
class FileOpsRunnerTest : public QObject {
    Q_OBJECT

private:
    fs::path m_dir;

    // Returns the visible progress dialog, or null when none is shown, which is how the tests
    // check that the dialog has closed.
    static QProgressDialog* shownDialog() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Calls `act` with the dialog once it is shown; gives up after a bounded number of tries.
    static void whenShown(const std::function<void(QProgressDialog*)>& act, int triesLeft = 500) {
        // The timer fires only while RunFileOps keeps the event loop running; 500 tries of 10 ms
        // give about five seconds.
        QTimer::singleShot(10, [act, triesLeft] {
            if (QProgressDialog* dialog = shownDialog())
                act(dialog);
            else if (triesLeft > 0)
                whenShown(act, triesLeft - 1);
        });
    }

private slots:
    void init() {
        // The process id keeps parallel runs apart, and remove_all clears what an earlier failed
        // run left.
        m_dir = fs::temp_directory_path() / ("fileopsrunner-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "A");
        for (int i = 0; i < 3; ++i)
            std::ofstream(m_dir / "A" / ("m" + std::to_string(i) + ".eml")) << "message " << i;
        fs::create_directories(m_dir / "target");
    }
    void cleanup() { fs::remove_all(m_dir); }

    // The worker waits in the copy of the first file until the test has pressed
    // Cancel in the shown dialog; the copy then stops and leaves nothing behind.
    void cancelStopsTheCopyAndRemovesThePart() {
        // Atomic because the fault hook reads it on the worker while the timer sets it on the UI
        // thread.
        std::atomic<bool> pressed{false};
        QString title;
        QString label;
        whenShown([&](QProgressDialog* dialog) {
            title = dialog->windowTitle();
            label = dialog->labelText();
            if (auto* button = dialog->findChild<QPushButton*>())
                QTest::mouseClick(button, Qt::LeftButton);
            pressed = true;
        });
        FileOps::Result result = RunFileOps(nullptr, "File Copy...", [&](FileOps& ops) {
            ops.setFaultHook([&](FileOps::Step step, const fs::path&) {
                // Holds each Write step until Cancel has been pressed, at most about ten seconds;
                // returning 0 injects no fault.
                for (int wait = 0; step == FileOps::Step::Write && !pressed && wait < 10000; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            });
            // Copying into target/A means a cancelled copy must leave target empty.
            return ops.copy(m_dir / "A", m_dir / "target" / "A");
        });
        QVERIFY(pressed);
        QCOMPARE(title, QString("File Copy..."));
        // The label names the file being copied.
        QVERIFY(label.endsWith(".eml"));
        QVERIFY(!result.ok);
        QVERIFY(result.cancelled);
        QVERIFY(fs::is_empty(m_dir / "target"));
        QVERIFY(fs::exists(m_dir / "A" / "m2.eml"));
        QVERIFY(!shownDialog());
    }

    void finishedOperationReturnsItsResult() {
        // On success the result names where the folder went.
        FileOps::Result result = RunFileOps(nullptr, "File Transfer...",
                                            [&](FileOps& ops) { return ops.move(m_dir / "A", m_dir / "B"); });
        QVERIFY2(result.ok, result.message().c_str());
        QCOMPARE(result.target, m_dir / "B");
        QVERIFY(fs::exists(m_dir / "B" / "m0.eml"));
        QVERIFY(!shownDialog());
    }

    void exceptionOfTheOperationReachesTheCaller() {
        bool caught = false;
        try {
            // The exception is thrown inside the operation and must come out of RunFileOps in the
            // caller.
            RunFileOps(nullptr, "Rename",
                       [](FileOps&) -> FileOps::Result { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        QVERIFY(caught);
    }
};

QTEST_MAIN(FileOpsRunnerTest)
#include "qt_fileopsrunner_test.moc"
