#include "Zarorove/Sorvo/ThreadLite.h"

#include "Platform/Thread.h"

namespace Olvex {
namespace Sorvo {

CThreadLite::CThreadLite(TFunction1<void, CThreadLite&> proc, const char* name, int priority, int policy,
                         int stackSize)
    : CThread(name, priority, policy, stackSize), m_proc(new TFunction1<void, CThreadLite&>()) {
    *m_proc = proc;
}

CThreadLite::~CThreadLite() {
    // Stop here, while the delegate still exists. The wait is no cancellation
    // point: a cancellation must not leave a destructor.
    Platform::DeferCancellation deferred;
    if (!isThreadOver())
        destroyThread();
    delete m_proc;
    m_proc = nullptr;
}

void CThreadLite::threadProc() {
    // A copy, so the object's own delegate may go while the function runs.
    TFunction1<void, CThreadLite&> proc = *m_proc;
    proc(*this);
}

} // namespace Sorvo
} // namespace Olvex
