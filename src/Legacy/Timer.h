// The previous generation's timers and timer manager, over the current ones.
// Internal: compiled into the library, not exported.
//
// A ::CTimer owns one Olvex::Sorvo::CTimer and forwards to it: timing,
// pooled workers and every result are the current timer's. Its callback is
// the previous generation's delegate ::TFunction1<void, unsigned long>, or
// an object of the previous generation's class CObject (which the library
// never defines) with one of its member functions.
#ifndef ZAROROVE_SRC_LEGACY_TIMER_H
#define ZAROROVE_SRC_LEGACY_TIMER_H

#include "Zarorove/Sorvo/Function.h"
#include "Zarorove/Sorvo/Timer.h"

/// The previous generation's one-argument delegate: empty (type 0), a member
/// function on an object (type 1) or a plain function (type 2). The member
/// form keeps its target's own class, so that the call goes through a path
/// typed for that class, exactly as a direct call would.
template <class R, class T1>
class TFunction1 {
public:
    enum : unsigned int { typeEmpty = 0, typeMember = 1, typePointer = 2 };
    typedef R (*PlainFunction)(T1);

    TFunction1() : m_target(), m_type(typeEmpty) {}
    /// A plain function; a null pointer gives an empty delegate.
    TFunction1(PlainFunction function) : m_target(function), m_type(function ? typePointer : typeEmpty) {}
    /// A member function of class O on `object`.
    template <class O, class P>
    TFunction1(R (O::*member)(T1), P* object) : m_target(member, object), m_type(typeMember) {}
    template <class O, class P>
    TFunction1(R (O::*member)(T1) const, const P* object) : m_target(member, object), m_type(typeMember) {}

    unsigned int type() const { return m_type; }
    bool empty() const { return m_type == typeEmpty; }
    R operator()(T1 arg) const { return m_target(arg); }

    /// The current delegate with the same target: a member delegate of the
    /// same object and function, a plain-function delegate, or an empty one.
    Olvex::Sorvo::TFunction1<R, T1> toCurrent() const {
        return m_type == typeEmpty ? Olvex::Sorvo::TFunction1<R, T1>() : m_target;
    }

private:
    Olvex::Sorvo::TFunction1<R, T1> m_target;
    unsigned int m_type;
};

/// A class of the previous generation's programs: the library takes only
/// the address of such an object and one of its member functions.
class CObject;

class CTimer {
public:
    explicit CTimer(const char* name);
    /// Stops the timer and waits for a running callback.
    virtual ~CTimer();

    /// Starts the timer with the callback converted to the current delegate;
    /// the result of Olvex::Sorvo::CTimer::start.
    bool start(::TFunction1<void, unsigned long> proc, unsigned int delay, unsigned int period,
               unsigned long param = 0, unsigned int timeout = 0);
    /// Starts the timer with object->*member as its callback.
    bool start(CObject* object, void (CObject::*member)(unsigned long), unsigned int delay, unsigned int period,
               unsigned long param = 0, unsigned int timeout = 0);
    bool stop(bool callNow = false);
    bool stopAndWait();
    void setPeriodTime(unsigned int period);
    const char* getName();
    void setName(const char* name);
    bool isStarted();
    bool isCalled();
    bool isRunning();

private:
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    Olvex::Sorvo::CTimer* m_internal;
};

/// The previous generation's timer-manager interface.
class ITimerManager {
public:
    /// Writes the table of every started timer, of both generations.
    virtual void dumpTimers() = 0;
    virtual ~ITimerManager() {}

    static ITimerManager* instance();
};

/// The manager behind ITimerManager::instance(). Creating it does not create
/// the current timer manager; dumpTimers() does.
class CTimerManager : public ITimerManager {
public:
    static CTimerManager* instance();

    CTimerManager() {}
    ~CTimerManager() override {}

    void dumpTimers() override;
};

#endif // ZAROROVE_SRC_LEGACY_TIMER_H
