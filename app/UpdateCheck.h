#pragma once

#include <QString>

class ProgramStarter;

// The update offer of start-up: when the launch names a newer client version
// and an update address, the user is asked whether to open that address.
class UpdateCheck {
public:
    // Compares dotted versions part by part: parts of digits as numbers
    // ("3.10" is newer than "3.4"), other parts as text without regard to ASCII
    // letter case; a missing part counts as "0". Negative, 0 or positive.
    static int CompareVersions(const QString& a, const QString& b);

    // Asks when local, newest and patch are all given, newest is newer than
    // local and patch is an absolute http or https address (any other address
    // is never opened, so the offer is skipped). Yes opens the address, in the
    // named browser when it is installed, else with the desktop's opener, and
    // returns true: start-up ends. No, or no offer: false.
    static bool Offer(const QString& local, const QString& newest, const QString& patch,
                      const QString& browser, ProgramStarter& starter);
};
