#pragma once
// The 40 values of the decoded launch text: integers and texts with fixed defaults, one member per key.

#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

struct LaunchParams {
    // Integer values.
    int rtag = 0;              // RTAG: kept by the main dialog
    int debug = 0;             // DEBUG: 1 turns on the diagnostic message boxes
    int dmode = -1;            // DMODE: delete after download: -1 hidden, 0 shown unticked, 1 shown ticked
    int enchd = 1;             // ENCHD: header values as encoded words
    int rmmeta = 1;            // RMMETA: remove the META content-type tag from captured pages
    int rmini = 0;             // RMINI: delete the settings file at start-up
    int newpath = 1;           // NEWPATH: storage-settings mode
    std::int16_t timeout = 10; // TIMEOUT (low 16 bits)
    int tpos = 2;              // TPOS: read and kept
    int dpos = 3;              // DPOS: read and kept
    int tomsg = 0;             // TOMSG: message boxes about resource downloads
    int dlmode = 0;            // DLMODE: read and kept

    // Text values (empty by default).
    QString wt;         // WT: base of the window title
    QString ver;        // VER: newest client version
    QString patch;      // PATCH: update address
    QString url;        // URL: database path of document addresses
    QString host;       // HOST: server base address
    QString auth;       // AUTH: login cookie "name=value"
    QString cs;         // CS: charset added to page addresses
    QString df;         // DF: default folder name
    QString dr;         // DR: storage root path ("/" stored as "\")
    QString sf;         // SF: sub-folders to create, "|"-separated
    QString unid;       // UNID: document ids, "|"-separated (folder mode: server folder name)
    QString title;      // TITLE: path between HOST and the ids in list addresses
    QString img;        // IMG: title image address
    QString un;         // UN: user name
    QString rn;         // RN: storage sub-folder of the user
    QString lang;       // LANG: KOR, CHS, HUN, IND or ENG
    QString semsg;      // SEMSG: text for a title with the search-error marker
    QString addmsg;     // ADDMSG: extra text of the run summary
    QString furl;       // FURL: folder-list path (folder mode)
    QString type;       // TYPE: "F" folder mode, "S" search list, else document ids
    QString vurl;       // VURL: view-address pattern (folder mode)
    QString surl;       // SURL: list path of type "S"
    QString browser;    // BROWSER: browser that opens PATCH
    QString webpushurl; // WEBPUSHURL: view-refresh notification address
    QString empno;      // EMPNO: user number of the view-refresh notification
    QString checkhost;  // CHECKHOST: page host
    QString pf;         // PF: folder selected at start in folder mode
    QString pf2;        // PF2: the same outside folder mode

    // Reads every value from the decoded launch text; absent or empty values take their defaults.
    static LaunchParams Parse(const QString& decodedLaunchText);

    // Every key and its value, in the order in which Parse reads them (integers in decimal).
    QList<QPair<QString, QString>> Items() const;

    // The login cookie as diagnostics may show it: its name and the length of its value.
    static QString ShownCookie(const QString& cookie);
};
