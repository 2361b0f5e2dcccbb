#include "FileOpsRunner.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Short operations finish before the dialog would appear.
constexpr int kShowAfterMs = 400;
constexpr int kSteps = 1000;

int stepsDone(const FileOps::Progress& progress) {
    if (progress.bytesTotal > 0)
        return static_cast<int>(std::min<std::uint64_t>(progress.bytesDone, progress.bytesTotal) * kSteps /
                                progress.bytesTotal);
    if (progress.filesTotal > 0)
        return static_cast<int>(std::min(progress.filesDone, progress.filesTotal) * kSteps /
                                progress.filesTotal);
    return 0;
}

} // namespace

FileOps::Result RunFileOps(QWidget* parent, const QString& title,
                           const std::function<FileOps::Result(FileOps&)>& operation) {
    QProgressDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    dialog.setRange(0, kSteps);
    dialog.setMinimumDuration(kShowAfterMs);
    dialog.setValue(0);

    std::atomic<bool> cancel{false};
    QObject::connect(&dialog, &QProgressDialog::canceled, [&cancel] { cancel = true; });

    // The worker keeps only the latest progress; one queued update at a time
    // carries it to the dialog, so a fast operation never floods the event queue.
    std::mutex lock;
    FileOps::Progress latest;
    bool updateQueued = false;
    auto showLatest = [&] {
        FileOps::Progress progress;
        {
            std::lock_guard guard(lock);
            progress = latest;
            updateQueued = false;
        }
        if (dialog.wasCanceled())
            return;
        dialog.setLabelText(QString::fromStdString(progress.current.filename().string()));
        dialog.setValue(stepsDone(progress));
    };

    FileOps ops;
    ops.setCancelFlag(&cancel);
    ops.setProgress([&](const FileOps::Progress& progress) {
        std::lock_guard guard(lock);
        latest = progress;
        if (!updateQueued) {
            updateQueued = true;
            QMetaObject::invokeMethod(&dialog, showLatest, Qt::QueuedConnection);
        }
    });

    QEventLoop loop;
    FileOps::Result result;
    std::exception_ptr thrown;
    std::thread worker([&] {
        try {
            result = operation(ops);
        } catch (...) {
            thrown = std::current_exception();
        }
        // Queued behind the last progress update, so that one is handled first.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown); // the caller's own exception, on the caller's thread
    return result;
}
