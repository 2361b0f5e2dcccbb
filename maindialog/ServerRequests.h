#pragma once

#include "DocumentListModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <mutex>
#include <thread>

// The main dialog's own requests to the groupware server: the titles of ids
// handed over by the page, the delete of a stored document, and the view-refresh
// notice after deletes. Outcomes are values; the dialog tells the user.
class ServerRequests {
public:
    struct Outcome {
        bool ok = false;
        QString reason; // why it failed, for the message box and the log
    };
    struct TitleList {
        bool ok = false;
        QString message; // the failure box text
        DocumentListModel::Titles titles;
    };

    ServerRequests() = default;
    // Waits for a view-refresh notice under way (its time-outs bound the wait).
    ~ServerRequests();
    ServerRequests(const ServerRequests&) = delete;
    ServerRequests& operator=(const ServerRequests&) = delete;

    // The longest title request address sent, in bytes on the wire: servers
    // refuse request lines of about 8 KB and more (414), so a long id list goes
    // out in several requests.
    static constexpr std::size_t kMaxTitleAddressBytes = 4096;

    // The titles of ids: GETs the document-list prefix followed by the ids
    // joined by "|", split into as many requests as keep each address within
    // kMaxTitleAddressBytes (an id too long for that goes alone), with the
    // cookie, and joins their replies as one. The first request that fails
    // fails the whole.
    static TitleList GetTitles(const QString& listPrefix, const QStringList& ids, const QString& cookie);
    // The addresses GetTitles requests, in the order of the ids.
    static QStringList TitleAddresses(const QString& listPrefix, const QStringList& ids);
    // Reads a document-list reply: "brimvault/issuccess" must say SUCCESS (any
    // case), each "brimvault/documents/doc" gives an id ("unid") and its title
    // ("no title" when empty).
    static TitleList ParseTitles(const QString& reply);

    // GETs "?DeleteDocument" of the address; ok only for a 2xx reply that is
    // not the groupware's sign-in page (a redirect to another place, or a form
    // with a password field): that one fails with "the session has ended".
    static Outcome DeleteDocument(const QString& address, const QString& cookie);
    // A page with a form and a password field.
    static bool IsSignInPage(const QString& reply);

    // The notice address: as given when it names http:// or https:// (any
    // case), else "http://" in front.
    static QString ViewRefreshAddress(const QString& notifyUrl);
    // The form body; the user number is percent-encoded (UTF-8).
    static QByteArray ViewRefreshBody(const QString& empNo);
    // POSTs the notice on a worker thread (connect and transfer time-outs, no
    // cookie, http and https only) and returns at once; a notice still under way
    // is waited for first.
    void NotifyViewRefresh(const QString& notifyUrl, const QString& empNo);
    // Waits for the last notice and returns its outcome (not ok when none was sent).
    Outcome WaitForNotification();

    static constexpr long kNotifyConnectSeconds = 5;
    static constexpr long kNotifyTransferSeconds = 15;

private:
    static Outcome Post(const QByteArray& address, const QByteArray& body);
    // Adds one reply's titles to list (none when it lists no document); false,
    // and list's message, when the reply is not a title list.
    static bool ReadTitles(const QString& reply, TitleList& list);

    std::thread m_notifier;
    std::mutex m_mutex;
    Outcome m_lastNotification;
};
