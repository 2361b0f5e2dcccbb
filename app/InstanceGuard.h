#pragma once

// The one-instance-per-user rule as start-up sees it.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;

    // True when another instance of the program runs for this user. Otherwise
    // this process becomes the running instance.
    virtual bool IsAlreadyRunning() = 0;
    // Asks the running instance to bring its window to the front; false when it
    // could not be reached or has no window.
    virtual bool RaiseRunning() = 0;
};
