#pragma once

#include <QString>

// Where a mail store may be kept. Any web page can start the client with a
// root of its choice, and any local program can save one for the next start
// (in the settings file, or through the store component): one rule judges the
// launch's root, the root the settings name and the root the component is
// asked to save, so that none of them puts mail, a lock or a journal where the
// system keeps its own files.
class StoreRootRule {
public:
    // An absolute path without ".." components or control characters: a
    // relative one would put the store below whatever the current folder is.
    static bool IsUsablePath(const QString& path);
    // Why a store cannot be kept below path (absolute), or an empty text: it is
    // "/" or lies in a folder of the system (/proc, /sys, /dev, /etc, /usr, ...),
    // as written or as its real path with links resolved (the user's home
    // folder excepted), or the nearest part of it that exists is not a folder.
    static QString PlaceRefusal(const QString& path);
    // Why path cannot be a store's root: not a usable path, or a refused
    // place (both above); an empty text when it can.
    static QString Refusal(const QString& path);
};
