// The file download dialog against a real HTTP(S) server on 127.0.0.1: what
// ends up on disk, the result, the reason of a failure, Cancel and login.
#include "HttpDownloadDlg.h"

#include "CurlEx.h"
#include "LanguageResources.h"
#include "UiMessageTable.h"
#include "UiPrompt.h"

#include <httplib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Bodies served by the image and exact routes. The tests compare stored files against these
// strings byte for byte, so a missing or extra byte fails the comparison.
const std::string kImage(3000, 'i');
const std::string kExact(1024, 'e');

// A loopback server with the replies the dialog meets.
class Server {
public:
    // Takes the server object so that one fixture serves both plain HTTP and, given an
    // httplib::SSLServer, HTTPS on the same routes.
    explicit Server(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : m_server(std::move(server)) {
        auto& s = *m_server;
        s.Get("/image.png",
              [](const httplib::Request&, httplib::Response& r) { r.set_content(kImage, "image/png"); });
        s.Get("/exact", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(kExact, "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<html>not here</html>", "text/html");
        });
        s.Get("/error", [](const httplib::Request&, httplib::Response& r) {
            r.status = 500;
            r.set_content("<html>broken</html>", "text/html");
        });
        s.Get("/to-image",
              [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/image.png"); });
        s.Get("/to-file",
              [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
        // Each reply points back to itself, so a client that follows redirects never reaches a
        // body and has to give up on its own limit.
        s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
        // Announces 5000 bytes but writes only 3. Returning false closes the connection, so the
        // client sees a body shorter than its declared length.
        s.Get("/truncated", [](const httplib::Request&, httplib::Response& r) {
            r.set_content_provider(5000, "application/octet-stream",
                                   [](size_t, size_t, httplib::DataSink& sink) {
                                       sink.write("abc", 3);
                                       return false; // the connection ends early
                                   });
        });
        // Records every request's Authorization value, an empty string when the header is absent,
        // under m_mutex. The handler runs on a server thread while the test reads the list through
        // authorizations().
        s.Get("/login", [this](const httplib::Request& q, httplib::Response& r) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_authorizations.push_back(q.get_header_value("Authorization"));
            }
            if (q.get_header_value("Authorization") == "Basic dXNlcjpzZWNyZXQ=") { // user:secret
                r.set_content(kImage, "image/png");
                return;
            }
            r.status = 401;
            r.set_header("WWW-Authenticate", "Basic realm=\"images\"");
            r.set_content("<html>login page</html>", "text/html");
        });
        // Half the body, then silence until released (or a bounded wait ends).
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& r) {
            // With a declared length of 4096, the first call (offset 0) writes 2048 bytes and sets
            // m_slowStarted. The next call (offset 2048) blocks until release() or 20 seconds
            // pass, then ends the connection. A test therefore has a window in which the transfer
            // is stalled halfway.
            r.set_content_provider(
                4096, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset > 0) {
                        std::unique_lock<std::mutex> lock(m_mutex);
                        m_released.wait_for(lock, std::chrono::seconds(20), [this] { return m_release; });
                        return false;
                    }
                    const std::string half(2048, 's');
                    sink.write(half.data(), half.size());
                    m_slowStarted = true;
                    return true;
                });
        });
        // Binds a free loopback port first, so url() and port() are known before the listening
        // thread starts.
        m_port = s.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        // stop() before the loop runs would be lost; wait (bounded) until it runs.
        for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // release() comes before stop(), so a /slow handler blocked on m_released wakes at once
    // instead of waiting out its 20-second bound.
    ~Server() {
        release();
        m_server->stop();
        m_thread.join();
    }

    QString url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }
    int port() const { return m_port; }
    bool slowStarted() const { return m_slowStarted; }
    // Returns a copy taken under the lock, so the caller can read it while the server thread keeps
    // appending.
    std::deque<std::string> authorizations() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_authorizations;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_released.notify_all();
    }

private:
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    std::atomic<bool> m_slowStarted{false};
    std::deque<std::string> m_authorizations;
};

// Answers the login prompt from a script and counts the prompts.
class ScriptedDownloadDlg : public CHttpDownloadDlg {
public:
    // Consumed front to back, one pair per prompt. An entry with an empty user dismisses the
    // prompt and is not removed, and an empty deque also dismisses.
    std::deque<std::pair<QString, QString>> answers; // empty user: dismissed
    int prompts = 0;

protected:
    // Counts every call, including dismissed ones, so a test can tell how many times the dialog
    // asked. For answers {user, wrong} then {user, secret}, the first two calls return true and a
    // third would return false.
    bool AskCredentials(bool, QString& user, QString& password) override {
        ++prompts;
        if (answers.empty() || answers.front().first.isEmpty())
            return false;
        std::tie(user, password) = answers.front();
        answers.pop_front();
        return true;
    }
};

// An unreadable or absent file yields the marker text instead of an empty array, so an empty
// stored file and a missing one fail differently.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The folder's entries: a failed or cancelled download leaves no temporary file.
QStringList entries(const QTemporaryDir& dir) {
    // Hidden and System are included so that a leftover temporary file with a dot name, or an
    // unusual kind of entry, still shows up in the comparison.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Runs action on the dialog once ready() holds, polling a bounded number of times.
void whenReady(std::function<bool()> ready, std::function<void()> action, int triesLeft = 1000) {
    // Captures by value because each retry runs from the event loop after the calling frame is
    // gone. The 10 ms steps give up after about 1000 retries, and if ready() never holds, action
    // never runs.
    QTimer::singleShot(10, [=] {
        if (ready())
            action();
        else if (triesLeft > 0)
            whenReady(ready, action, triesLeft - 1);
    });
}

} // namespace

class HttpDownloadDlgTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { LanguageResources::refillUiTexts(); }
    // Resets the shared transfer settings after each test, so the CA file set by
    // verifiesCertificates does not reach later tests.
    void cleanup() { CCurlEx::SetTransferSettings({}); }

    // Complete 200 replies are stored whole under the target name, also after
    // a redirect and for an address without a scheme.
    void storesTheWholeBody_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << "/image.png" << QByteArray::fromStdString(kImage);
        QTest::newRow("exactly 1024 bytes") << "/exact" << QByteArray::fromStdString(kExact);
        QTest::newRow("after a redirect") << "/to-image" << QByteArray::fromStdString(kImage);
        QTest::newRow("no scheme") << "noscheme" << QByteArray::fromStdString(kImage);
    }
    void storesTheWholeBody() {
        QFETCH(QString, address);
        QFETCH(QByteArray, body);
        Server server;
        QTemporaryDir dir;
        CHttpDownloadDlg dlg;
        // The "noscheme" row is a marker: it builds host:port/path with no scheme instead of going
        // through server.url.
        dlg.m_strUrl = address == "noscheme" ? QStringLiteral("127.0.0.1:%1/image.png").arg(server.port())
                                             : server.url(address.toUtf8().constData());
        dlg.m_strFile = dir.filePath("title.png");
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(readFile(dlg.m_strFile), body);
        QCOMPARE(entries(dir), QStringList{"title.png"});
        QVERIFY(dlg.m_strStatus.isEmpty());
        // The expected name comes from the requested address, not the redirect target. For
        // example, "/to-image" gives "to-image", even though the body came from /image.png.
        const QString name = address == "noscheme" ? QString("image.png") : address.mid(1);
        QCOMPARE(dlg.findChild<QLabel*>("fileFromServer")->text(), name + " from 127.0.0.1");
        QCOMPARE(dlg.windowTitle(), "100% of " + name + " Completed");
    }

    // Every failure ends with Rejected, says why, and leaves the folder as it
    // was: a file already at the target keeps its bytes.
    void failuresLeaveNoFile_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("404") << "/missing"
                             << "HTTP 404";
        QTest::newRow("500") << "/error"
                             << "HTTP 500";
        QTest::newRow("redirect to file:") << "/to-file"
                                           << "redirect to a refused address";
        QTest::newRow("redirect loop") << "/loop"
                                       << "too many redirects";
        QTest::newRow("truncated body") << "/truncated"
                                        << "An error occurred while downloading the file, Error:18";
        QTest::newRow("refused connection") << "closed"
                                            << "An error occurred connecting to the server, Error:7";
    }
    void failuresLeaveNoFile() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // A server started and destroyed in this block leaves a port that was listening a moment
        // ago and is now closed. The "closed" row connects there to be refused.
        int closedPort = 0;
        {
            Server closed;
            closedPort = closed.port();
        }
        Server server;
        CHttpDownloadDlg dlg;
        dlg.m_strUrl = path == "closed" ? QStringLiteral("http://127.0.0.1:%1/x.png").arg(closedPort)
                                        : server.url(path.toUtf8().constData());
        dlg.m_strFile = dir.filePath("title.png");
        {
            // Writes "old" to the target beforehand, so the test can see that a failed download
            // neither truncates nor replaces an existing file.
            QFile old(dlg.m_strFile);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QVERIFY2(dlg.m_strStatus.contains(reason), qPrintable(dlg.m_strStatus));
        QCOMPARE(readFile(dlg.m_strFile), QByteArray("old"));
        // Exactly one entry means no partial or temporary file remains next to the target.
        QCOMPARE(entries(dir), QStringList{"title.png"});
    }

    // Addresses of other schemes are refused before anything is created.
    void refusesOtherSchemes() {
        QTemporaryDir dir;
        CHttpDownloadDlg dlg;
        // No server is started; the address is refused by its scheme alone. The empty folder shows
        // the target was never created.
        dlg.m_strUrl = QStringLiteral("file:///etc/hostname");
        dlg.m_strFile = dir.filePath("title.png");
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QVERIFY(entries(dir).isEmpty());
    }

    // A target that cannot be created: a box with the system's reason, no transfer.
    void unwritableTargetIsReported() {
        Server server;
        RecordingUiPrompt prompt;
        ScopedUiPrompt scoped(prompt);
        CHttpDownloadDlg dlg;
        dlg.m_strUrl = server.url("/image.png");
        // The parent folder does not exist, so creating the target fails before any request is
        // sent.
        dlg.m_strFile = QStringLiteral("/nonexistent-folder-x/title.png");
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QCOMPARE(prompt.boxes.size(), size_t(1));
        QCOMPARE(prompt.boxes[0].caption, QString("Warning"));
        QVERIFY2(prompt.boxes[0].text.startsWith(
                     "An error occured while opening the file to be downloaded, Error:2 ("),
                 qPrintable(prompt.boxes[0].text));
    }

    // A login reply asks for credentials: a dismissed prompt fails without a
    // file (the login page is never stored); given credentials are sent and
    // the reply stored.
    void loginPrompt() {
        Server server;
        QTemporaryDir dir;
        {
            ScriptedDownloadDlg dlg;
            dlg.m_strUrl = server.url("/login");
            dlg.m_strFile = dir.filePath("title.png");
            // First dialog: its one request goes out without credentials, and the script, being
            // empty, dismisses the only prompt.
            QCOMPARE(dlg.exec(), int(QDialog::Rejected));
            QCOMPARE(dlg.prompts, 1);
            QVERIFY2(dlg.m_strStatus.contains("HTTP 401"), qPrintable(dlg.m_strStatus));
            QVERIFY(entries(dir).isEmpty());
        }
        {
            ScriptedDownloadDlg dlg;
            // The wrong pair draws a second 401 and a second prompt; the right pair then succeeds,
            // giving exactly two prompts.
            dlg.answers = {{"user", "wrong"}, {"user", "secret"}};
            dlg.m_strUrl = server.url("/login");
            dlg.m_strFile = dir.filePath("title.png");
            QCOMPARE(dlg.exec(), int(QDialog::Accepted));
            QCOMPARE(dlg.prompts, 2);
            QCOMPARE(readFile(dlg.m_strFile), QByteArray::fromStdString(kImage));
        }
        const std::deque<std::string> sent = server.authorizations();
        // The expected trace is: empty (first dialog), empty (second dialog's first request),
        // wrong pair, right pair. That makes at least four entries, and the last must be the
        // accepted value.
        QVERIFY(sent.size() >= 4);
        QVERIFY(sent[0].empty() && sent[1].empty()); // nothing is sent before the user gives it
        QCOMPARE(sent.back(), std::string("Basic dXNlcjpzZWNyZXQ="));
    }

    // The built-in login prompt: Enter in the password field accepts it, Esc
    // dismisses it (and the download fails without a file).
    void builtInLoginPrompt_data() {
        QTest::addColumn<bool>("dismiss");
        QTest::newRow("Enter") << false;
        QTest::newRow("Esc") << true;
    }
    void builtInLoginPrompt() {
        QFETCH(bool, dismiss);
        Server server;
        QTemporaryDir dir;
        CHttpDownloadDlg dlg;
        dlg.m_strUrl = server.url("/login");
        dlg.m_strFile = dir.filePath("title.png");
        // The credential box is found as the active modal widget that is not the download dialog
        // and has exactly two line edits, user and password.
        auto promptShown = [&dlg] {
            QWidget* modal = QApplication::activeModalWidget();
            return modal != nullptr && modal != &dlg && modal->findChildren<QLineEdit*>().size() == 2;
        };
        // Polls because dlg.exec() blocks below and the prompt appears only after the 401 reply
        // arrives.
        whenReady(promptShown, [dismiss] {
            const QList<QLineEdit*> edits = QApplication::activeModalWidget()->findChildren<QLineEdit*>();
            QTest::keyClicks(edits[0], "user");
            QTest::keyClicks(edits[1], "secret");
            QTest::keyClick(edits[1], dismiss ? Qt::Key_Escape : Qt::Key_Return);
        });
        QCOMPARE(dlg.exec(), int(dismiss ? QDialog::Rejected : QDialog::Accepted));
        QCOMPARE(QFile::exists(dlg.m_strFile), !dismiss);
        QCOMPARE(entries(dir).size(), dismiss ? 0 : 1);
    }

    // Cancel and the title bar's close both stop the transfer under way: the
    // dialog says so, stays until the worker has ended, and no file is left.
    void cancelDuringTheTransfer_data() {
        QTest::addColumn<bool>("byClose");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close") << true;
    }
    void cancelDuringTheTransfer() {
        QFETCH(bool, byClose);
        Server server;
        QTemporaryDir dir;
        CHttpDownloadDlg dlg;
        dlg.m_strUrl = server.url("/slow");
        dlg.m_strFile = dir.filePath("title.png");
        QString statusAfterCancel;
        bool cancelEnabled = true, visibleAfterCancel = false;
        // Waits until half of /slow has been sent and the dialog is shown, so the cancel lands
        // while the transfer is stalled mid-body.
        whenReady([&] { return server.slowStarted() && dlg.isVisible(); },
                  [&] {
                      // Takes the first QPushButton found and treats it as Cancel.
                      auto* cancel = dlg.findChild<QPushButton*>();
                      if (byClose)
                          dlg.close();
                      else
                          cancel->click();
                      // These three reads happen right after the click, before the worker has
                      // ended. At that point the dialog must show the aborting text, disable
                      // Cancel and still be visible.
                      statusAfterCancel = dlg.findChild<QLabel*>("status")->text();
                      cancelEnabled = cancel->isEnabled();
                      visibleAfterCancel = dlg.isVisible();
                  });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QCOMPARE(statusAfterCancel, QString("Aborting transfer"));
        QVERIFY(!cancelEnabled);
        QVERIFY(visibleAfterCancel);
        // A user's cancel leaves no failure reason, unlike the failures above.
        QVERIFY(dlg.m_strStatus.isEmpty());
        QVERIFY(entries(dir).isEmpty());
    }

    // Certificates are verified: a self-signed server fails with libcurl's
    // reason until its certificate is the configured CA file.
    void verifiesCertificates() {
        QTemporaryDir dir;
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty())
            QSKIP("openssl is missing");
        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        QProcess maker;
        // Makes a throwaway self-signed certificate, valid for two days, whose name and IP address
        // match 127.0.0.1. Once it is trusted, only the CA check is left to fail.
        maker.start(openssl,
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
        QVERIFY(maker.waitForFinished(30000) && maker.exitCode() == 0);
        Server server(
            std::make_unique<httplib::SSLServer>(cert.toUtf8().constData(), key.toUtf8().constData()));
        const QString address = QStringLiteral("https://127.0.0.1:%1/image.png").arg(server.port());
        {
            CHttpDownloadDlg dlg;
            dlg.m_strUrl = address;
            dlg.m_strFile = dir.filePath("untrusted.png");
            QCOMPARE(dlg.exec(), int(QDialog::Rejected));
            QVERIFY2(dlg.m_strStatus.contains("certificate"), qPrintable(dlg.m_strStatus));
            QVERIFY(!QFile::exists(dlg.m_strFile));
        }
        // Trusting the same certificate as the CA file lets the second download pass verification.
        CCurlEx::TransferSettings settings;
        settings.caFile = cert.toStdString();
        CCurlEx::SetTransferSettings(settings);
        CHttpDownloadDlg dlg;
        dlg.m_strUrl = address;
        dlg.m_strFile = dir.filePath("trusted.png");
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(readFile(dlg.m_strFile), QByteArray::fromStdString(kImage));
    }

    // The caller's helper: a failure shows the title image message with the reason.
    void downloadFileWithDialogShowsTheReason() {
        Server server;
        QTemporaryDir dir;
        RecordingUiPrompt prompt;
        ScopedUiPrompt scoped(prompt);
        // With a null parent, the helper returns true on success and shows no box.
        QVERIFY(CHttpDownloadDlg::DownloadFileWithDialog(nullptr, server.url("/image.png"),
                                                         dir.filePath("a.png")));
        QVERIFY(prompt.boxes.empty());
        QVERIFY(!CHttpDownloadDlg::DownloadFileWithDialog(nullptr, server.url("/missing"),
                                                          dir.filePath("b.png")));
        QCOMPARE(prompt.boxes.size(), size_t(1));
        QCOMPARE(prompt.boxes[0].caption, QString("Info"));
        QCOMPARE(prompt.boxes[0].icon, UiPrompt::Information);
        // On failure the single box is the title image message, a newline, then the reason, here
        // the 404.
        QVERIFY(prompt.boxes[0].text.startsWith(g_uiMessages.MsgTitleImageFailed + "\n"));
        QVERIFY(prompt.boxes[0].text.contains("HTTP 404"));
    }

    // Sizes, times and rates of the display, in the C locale on any desktop.
    void displayTexts() {
        // A default locale whose decimal separator is a comma. Output must still use a dot, so any
        // locale-aware number formatting would fail here.
        QLocale::setDefault(QLocale(QLocale::Hungarian));
        QCOMPARE(CHttpDownloadDlg::FormatSize(1023), QString("1023 Bytes"));
        // 1536 / 1024 = 1.5, so the value is shown in KB with one decimal.
        QCOMPARE(CHttpDownloadDlg::FormatSize(1536), QString("1.5 KB"));
        // 1048575 is one byte short of 1048576, so it stays in KB. 1048575 / 1024 ≈ 1023.999,
        // which rounds to 1024.0 at one decimal.
        QCOMPARE(CHttpDownloadDlg::FormatSize(1048575), QString("1024.0 KB"));
        // 2107638 / 1048576 ≈ 2.0100, shown in MB with two decimals.
        QCOMPARE(CHttpDownloadDlg::FormatSize(2 * 1048576 + 10486), QString("2.01 MB"));
        QCOMPARE(CHttpDownloadDlg::FormatTimeLeft(59), QString("59 sec"));
        QCOMPARE(CHttpDownloadDlg::FormatTimeLeft(120), QString("2 min"));
        QCOMPARE(CHttpDownloadDlg::FormatTimeLeft(125), QString("2 min 5 sec"));
        // The rate argument is in KB per second: 0.5 × 1024 = 512 bytes.
        QCOMPARE(CHttpDownloadDlg::FormatRate(0.5), QString("512 Bytes/Sec"));
        QCOMPARE(CHttpDownloadDlg::FormatRate(1.5), QString("1.50 KB/Sec"));
        // 12.4 is shown without decimals, while 1.5 above keeps two.
        QCOMPARE(CHttpDownloadDlg::FormatRate(12.4), QString("12 KB/Sec"));
        // Restores the C locale so later tests in the run format numbers as before.
        QLocale::setDefault(QLocale::c());
    }
};

QTEST_MAIN(HttpDownloadDlgTest)
#include "qt_httpdownloaddlg_test.moc"
