#pragma once
// Whether two threads are inside one module's callbacks at once, as the
// globals of a filter written for one thread would be raced. The same thread
// entering again from inside its own callback (the host calling update from
// inside a service during proc) is no race.
//
// Each module file has its own copy of this state, as of every global.
namespace test_target {

// The callback, for reports, and whether detection is on at all.
void DetectEntries(bool on, int hold_us, void (*report)(const char* callback));

// Marks the module entered by this thread for the scope's life, unless
// another thread is inside: that is reported, and this one is not marked.
class EntryScope {
public:
    explicit EntryScope(const char* callback);
    ~EntryScope();
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

    // Spins for the hold while marked, so that a second thread a faulty
    // host lets in finds this one inside.
    void Hold() const;

private:
    bool marked_ = false;
};

// The thread inside calling one of the host's services: its callback's code
// is suspended until the service returns, as when the host calls back into
// the module from inside a service, so another thread may enter meanwhile.
// One still inside when the service returns is reported.
class ServiceScope {
public:
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;

private:
    bool suspended_ = false;
    long depth_ = 0;
};

}  // namespace test_target
