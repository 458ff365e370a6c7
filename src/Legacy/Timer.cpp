#include "Legacy/Timer.h"

#include "Zarorove/Sorvo/TimerManager.h"

#include "Sorvo/Singleton.h"

#include <cstddef>

// ---- ::CTimer --------------------------------------------------------------------------------

CTimer::CTimer(const char* name) : m_internal(new Olvex::Sorvo::CTimer(name)) {}

CTimer::~CTimer() {
    delete m_internal;
    m_internal = NULL;
}

bool CTimer::start(::TFunction1<void, unsigned long> proc, unsigned int delay, unsigned int period,
                   unsigned long param, unsigned int timeout) {
    return m_internal->start(proc.toCurrent(), delay, period, param, timeout);
}

bool CTimer::start(CObject* object, void (CObject::*member)(unsigned long), unsigned int delay, unsigned int period,
                   unsigned long param, unsigned int timeout) {
    return start(::TFunction1<void, unsigned long>(member, object), delay, period, param, timeout);
}

bool CTimer::stop(bool callNow) { return m_internal->stop(callNow); }

bool CTimer::stopAndWait() { return m_internal->stopAndWait(); }

void CTimer::setPeriodTime(unsigned int period) { m_internal->setPeriodTime(period); }

const char* CTimer::getName() { return m_internal->getName(); }

void CTimer::setName(const char* name) { m_internal->setName(name); }

bool CTimer::isStarted() { return m_internal->isStarted(); }

bool CTimer::isCalled() { return m_internal->isCalled(); }

bool CTimer::isRunning() { return m_internal->isRunning(); }

// ---- the timer manager -----------------------------------------------------------------------

ITimerManager* ITimerManager::instance() { return CTimerManager::instance(); }

CTimerManager* CTimerManager::instance() {
    return Olvex::Sorvo::LazySingleton<CTimerManager, Olvex::Sorvo::SingletonExit::keepObject>::instance(
        "Src/Timer", "CTimerManager::instance", 190);
}

void CTimerManager::dumpTimers() {
    if (Olvex::Sorvo::CTimerManager* manager = Olvex::Sorvo::CTimerManager::instance())
        manager->dumpTimers();
}
