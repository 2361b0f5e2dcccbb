#pragma once

#include <QString>

// Where the page converter reports the progress of one document row. The main
// dialog adapts its document list to it; tests record the calls.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // Column 2 of the row gets the text, column 3 the percent.
    virtual void SetProgressText(const QString& text, int percent, int row) = 0;
    // Lets the user interface handle waiting events between long steps.
    virtual void PumpMessages() {}
};
