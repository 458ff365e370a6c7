// The previous generation's counting semaphore. Internal.
#ifndef ZAROROVE_SRC_LEGACY_SEMAPHORE_H
#define ZAROROVE_SRC_LEGACY_SEMAPHORE_H

struct SemaphoreInternal;

/// A counting semaphore over a semaphore object of the system, with the
/// maximum count 0x7FFFFFFF. It may be pended and posted from any threads.
class CSemaphore {
public:
    /// `initial` units; a semaphore that cannot be made (an initial count
    /// above the maximum included) is reported by the standard assertion.
    explicit CSemaphore(unsigned int initial);
    ~CSemaphore();

    /// Waits without limit for one unit; 0 when one was taken.
    int pend();
    /// Adds one unit; non-zero on success, 0 when the maximum would be
    /// exceeded.
    int post();

private:
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    SemaphoreInternal* m_internal;
};

#endif // ZAROROVE_SRC_LEGACY_SEMAPHORE_H
