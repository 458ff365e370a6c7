// The last error per thread, the message table and the assertion routine.
#include "Zarorove/Sorvo/Error.h"
#include "Zarorove/Sorvo/Log.h"
#include "Zarorove/Sorvo/Mutex.h"
#include "Zarorove/Sorvo/ThreadSpecific.h"

#include "Sorvo/Singleton.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace Olvex {
namespace Sorvo {

[[noreturn]] void custom_abort();

namespace {

// The last-error slot is made by the first user or, at the latest, by this
// file's static constructor, and is never freed: threads that still run while
// the exit handlers run may set and read their codes.
CThreadSpecific& lastErrorSlot() {
    static CThreadSpecific* const slot = new CThreadSpecific;
    return *slot;
}

[[maybe_unused]] CThreadSpecific& s_lastErrorSlotAtLoad = lastErrorSlot();

// The process-wide table from error code to message text, under its own lock.
// Entries are never removed. The table is kept through exit (threads that
// still run may hold pointers into it), so every lookup finds it.
class CErrorMessageManager {
public:
    static CErrorMessageManager* instance() {
        return LazySingleton<CErrorMessageManager, SingletonExit::keepObject>::instance(
            "Src/Sorvo3/Error", "Olvex::Sorvo::`anonymous-namespace'::CErrorMessageManager::instance", 60);
    }

    void set(int code, const char* message) {
        CGuard guard(m_lock);
        m_messages[code] = message ? message : "";
    }

    const char* get(int code) {
        CGuard guard(m_lock);
        std::map<int, std::string>::const_iterator it = m_messages.find(code);
        return it == m_messages.end() ? "" : it->second.c_str();
    }

    String copy(int code) {
        CGuard guard(m_lock);
        std::map<int, std::string>::const_iterator it = m_messages.find(code);
        return it == m_messages.end() ? String() : String(it->second.data(), it->second.size());
    }

private:
    CMutex m_lock;
    std::map<int, std::string> m_messages;
};

[[noreturn]] void writeReportTail(int savedErrno, const char* expression) {
    std::fflush(stderr);
    // perror shows the error number that was current when the check failed,
    // not one left behind by writing the report line.
    errno = savedErrno;
    std::perror(expression);
    custom_abort();
}

} // namespace

void setLastError(int code) {
    // Widened with its sign; read back as the low 32 bits.
    lastErrorSlot().setValue(reinterpret_cast<const void*>(static_cast<intptr_t>(code)));
}

int getLastError() {
    void* value = nullptr;
    lastErrorSlot().getValue(&value);
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)));
}

void setErrMsg(int code, const char* message) {
    if (CErrorMessageManager* table = CErrorMessageManager::instance())
        table->set(code, message);
}

const char* getErrMsg(int code) {
    CErrorMessageManager* table = CErrorMessageManager::instance();
    return table ? table->get(code) : "";
}

void setErrorMessage(int code, const String& message) { setErrMsg(code, message.c_str()); }

String getErrorMessage(int code) {
    CErrorMessageManager* table = CErrorMessageManager::instance();
    return table ? table->copy(code) : String();
}

namespace Detail {

void assertionFailed(const char* expression, const char* function, const char* file, long line) {
    int savedErrno = errno;
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n", expression,
                 function, file, line);
    writeReportTail(savedErrno, expression);
}

void assertionFailedMsg(const char* expression, const char* message, const char* function, const char* file,
                        long line) {
    int savedErrno = errno;
    std::fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n",
                 expression, function, file, line, message);
    writeReportTail(savedErrno, expression);
}

} // namespace Detail

void custom_abort() {
    ::logInfo("custom_abort, line : %d\n", 134);
    // The log line may still sit in the buffer of a piped standard output.
    std::fflush(stdout);
    std::abort();
}

} // namespace Sorvo
} // namespace Olvex
