#pragma once

#include "FileOps.h"

#include <QString>
#include <functional>

class QWidget;

// Runs one FileOps operation on a worker thread behind a modal, cancellable
// progress dialog with the given title ("File Copy...", "File Transfer...").
// The calling (UI) thread keeps handling events until the operation ends; the
// dialog shows the name of the entry being worked on and the share of bytes (or,
// without file content, of entries) done, and appears only when the operation
// takes longer than a moment. Cancel, Esc or closing the dialog sets the
// operation's cancel flag; the operation then stops at its next entry or piece
// and its result says so (Result::cancelled). `operation` gets the FileOps that
// reports to the dialog and runs on the worker thread:
//
//     FileOps::Result moved = RunFileOps(this, "File Transfer...",
//         [&](FileOps& ops) { return ops.move(from, to); });
FileOps::Result RunFileOps(QWidget* parent, const QString& title,
                           const std::function<FileOps::Result(FileOps&)>& operation);
