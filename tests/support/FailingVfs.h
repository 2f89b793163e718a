#pragma once

// A seam in the engine's SQLite layer for fault tests: a VFS over the system's default one that
// counts the calls SQLite makes to the disk (open, delete, access, read, write, truncate, sync,
// size, lock, unlock) and makes a chosen one fail. Installing it makes it the default VFS, so the
// engine uses it without knowing; while nothing is armed every call passes straight through.
namespace faults {

class FailingVfs
{
public:
    // The one instance, registered as SQLite's default VFS on first use.
    static FailingVfs &install();

    // The nth call from now on (1 = the next one) returns resultCode instead of doing anything;
    // persistent makes every later call fail too.
    void failAt(long nth, int resultCode, bool persistent = false);
    // Counts from now on without failing anything.
    void countOnly();
    void disarm();

    long calls() const { return m_calls; }
    // Whether an armed failure was returned since the last failAt().
    bool fired() const { return m_fired; }

    // Called by the wrapped methods: true when this call is to fail.
    bool shouldFail();
    int resultCode() const { return m_resultCode; }

private:
    FailingVfs() = default;

    long m_calls = 0;
    long m_failAt = 0; // 0: nothing armed
    bool m_persistent = false;
    bool m_fired = false;
    int m_resultCode = 0;
};

} // namespace faults
