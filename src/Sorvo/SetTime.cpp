// Setting the system clock: the set-time hook, the library's own routine and
// the clock-change callback.
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Time.h"

#include "Platform/SetTime.h"
#include "Sorvo/SetTimeInternal.h"

#include <atomic>
#include <cstdint>

namespace Olvex {
namespace Sorvo {

namespace {

std::atomic<Detail::LocalTimeSetter> s_setter{&Platform::setLocalTime};

// The hook and the callback are made when the library loads (the references
// below force them) and are function-local statics so that a static
// constructor elsewhere that runs earlier finds them ready too.
CTime::SetCurrentTimeHook& hookSlot() {
    static CTime::SetCurrentTimeHook hook(&Detail::defaultSetCurrentTime);
    return hook;
}
CTime::ModifyProc& modifyProcSlot() {
    static CTime::ModifyProc proc;
    return proc;
}
[[maybe_unused]] CTime::SetCurrentTimeHook& s_hookAtLoad = hookSlot();
[[maybe_unused]] CTime::ModifyProc& s_modifyProcAtLoad = modifyProcSlot();

} // namespace

namespace Detail {

LocalTimeSetter setLocalTimeSetter(LocalTimeSetter setter) {
    return s_setter.exchange(setter ? setter : &Platform::setLocalTime, std::memory_order_relaxed);
}

void defaultSetCurrentTime(CTime const& time, int tolerance) {
    CTime copy = time;
    if (copy < CTime::minTime)
        copy = CTime::minTime;
    else if (copy > CTime::maxTime)
        copy = CTime::maxTime;

    if (tolerance != 0) {
        // The difference as 32 bits; its magnitude is taken in 64 bits so
        // that the most negative value cannot pass as a small one.
        const int32_t difference = static_cast<int32_t>(CTime::getCurrentTime() - copy);
        const int64_t distance = difference < 0 ? -static_cast<int64_t>(difference) : difference;
        if (distance <= tolerance)
            return;
    }

    Platform::ClockSetting setting;
    setting.year = static_cast<uint16_t>(copy.year);
    setting.month = static_cast<uint16_t>(copy.month);
    setting.wday = static_cast<uint16_t>(copy.wday);
    setting.day = static_cast<uint16_t>(copy.day);
    setting.hour = static_cast<uint16_t>(copy.hour);
    setting.minute = static_cast<uint16_t>(copy.minute);
    setting.second = static_cast<uint16_t>(copy.second);
    setting.millisecond = 0;
    if (!s_setter.load(std::memory_order_relaxed)(setting)) {
        setLastError(errorSetTimeFailed);
        return;
    }

    const CTime::ModifyProc& proc = modifyProcSlot();
    if (proc.empty()) {
        logInfo("CTime::setCurrentTime() success without callback function\n");
        return;
    }
    const SystemTime set = copy;
    if (proc(set)) {
        logInfo("CTime::setCurrentTime() successful\n");
    } else {
        logError("CTime::setCurrentTime()  callback function failed\n");
        setLastError(errorModifyProcFailed);
    }
}

} // namespace Detail

void CTime::setCurrentTime(CTime const& time, int tolerance) {
    const SetCurrentTimeHook& hook = hookSlot();
    // An empty hook sets nothing: that is reported as a failure rather than
    // calling the empty delegate.
    if (hook.empty()) {
        setLastError(errorSetTimeFailed);
        return;
    }
    hook(time, tolerance);
}

bool CTime::setCurrentTimeEx(CTime const& time, int tolerance) {
    setCurrentTime(time, tolerance);
    const int code = getLastError();
    return code != errorSetTimeFailed && code != errorModifyProcFailed;
}

CTime::SetCurrentTimeHook CTime::attachSetCurrentTimeHook(SetCurrentTimeHook hook) {
    SetCurrentTimeHook& slot = hookSlot();
    const SetCurrentTimeHook previous = slot;
    slot = hook;
    return previous;
}

bool CTime::attachModifyProc(ModifyProc proc) {
    ModifyProc& slot = modifyProcSlot();
    slot = proc;
    return !slot.empty();
}

} // namespace Sorvo
} // namespace Olvex
