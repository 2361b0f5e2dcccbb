#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

class AtomicFile;
class QLabel;
class QProgressBar;
class QPushButton;

// A modal dialog that downloads one address into one file and shows what
// happens: the file and its server, a status line, a progress bar, the size
// received with the time left, and the rate. The transfer runs on a worker
// thread; the dialog ends itself when the worker reports the end.
//
//   CHttpDownloadDlg dlg(parent);
//   dlg.m_strUrl = address;   // "http://" is assumed when the scheme is missing
//   dlg.m_strFile = path;
//   if (dlg.exec() != QDialog::Accepted) show(dlg.m_strStatus);
//
// Only http and https are fetched, also after a redirect, and certificates are
// verified (against the CA file of the HTTP client's settings, else the system
// store). Only a complete 200 reply is a success: the body goes to a temporary
// file beside the target, which is renamed to the target's name at the end, so
// the target is either the whole file or untouched. A reply asking for a login
// (401, 407) asks the user for credentials; a dismissed prompt, any other
// reply, a failure and Cancel all end with Rejected and leave no file. A
// failure's reason, with libcurl's or the system's error text, is in
// m_strStatus.
class CHttpDownloadDlg : public QDialog {
    Q_OBJECT

public:
    explicit CHttpDownloadDlg(QWidget* parent = nullptr);
    // Stops and joins a transfer still running.
    ~CHttpDownloadDlg() override;

    QString m_strUrl;                 // address to fetch
    QString m_strFile;                // target file path
    QString m_strUser, m_strPassword; // credentials sent to the address's host; empty user: none
    QString m_strStatus;              // why the transfer failed; empty after a success or Cancel
    qint64 m_nMaxBytes = 0;           // a longer body fails the transfer ("File too large"); 0: no limit

    // Parses the address, creates the temporary file and starts the transfer,
    // then runs the dialog modally. Rejected at once when the address cannot be
    // parsed or is not http(s); when the file cannot be created, after a box
    // saying why.
    int exec() override;

    // Runs the dialog for address and file, with a body of at most maxBytes
    // (0: no limit); on any failure shows the title image message with the
    // reason. True when the file was stored.
    static bool DownloadFileWithDialog(QWidget* parent, const QString& url, const QString& file,
                                       qint64 maxBytes = 0);

    // Texts of the display, numbers in the C locale.
    static QString FormatSize(qint64 bytes);       // "512 Bytes", "1.5 KB", "2.00 MB"
    static QString FormatTimeLeft(qint64 seconds); // "5 sec", "2 min", "2 min 5 sec"
    static QString FormatRate(double kbPerSecond); // "512 Bytes/Sec", "1.50 KB/Sec", "12 KB/Sec"

signals:
    // Sent by the worker once, as its last act: 0 the transfer ended (done or
    // aborted), 1 it failed (reason in status), 2 the server asked for a login.
    void TransferDone(int result, const QString& status);

public slots:
    // Cancel and Esc: asks the worker to stop; the dialog stays until it has.
    void reject() override;

protected:
    // Asks the user for credentials of the address; false when dismissed.
    virtual bool AskCredentials(bool proxy, QString& user, QString& password);
    void closeEvent(QCloseEvent* event) override;

private:
    struct Target;
    class Transfer;

    bool StartTransfer(); // false, with the reason in m_strStatus, when no worker could start
    void JoinWorker();
    void OnTransferDone(int result, QString status);
    void SetStatusText(const QString& text);

    QLabel* m_status;
    QLabel* m_fileFromServer;
    QProgressBar* m_progress;
    QLabel* m_timeLeft;
    QLabel* m_rate;
    QPushButton* m_cancel;

    std::unique_ptr<Target> m_target; // parsed address and the display name
    std::unique_ptr<AtomicFile> m_file;
    std::atomic<bool> m_abort{false};
    bool m_safeToClose = false;
    bool m_proxyLogin = false; // the credentials answer a proxy's login

    std::thread m_worker;
};
