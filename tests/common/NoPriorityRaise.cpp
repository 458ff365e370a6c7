// Linked into every test program: before main() runs, the process gives up
// the capability to raise scheduling priorities (CAP_SYS_NICE), which it has
// when the tests run as root. The library's threads then meet a refused raise,
// as an ordinary user's would, and no test can raise a real priority, whatever
// thread it starts or however it links the library.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct DropNiceCapability {
    DropNiceCapability() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            return; // no capabilities to drop
        const unsigned bit = 1u << (CAP_SYS_NICE % 32);
        __user_cap_data_struct& word = data[CAP_SYS_NICE / 32];
        if (!((word.effective | word.permitted | word.inheritable) & bit))
            return;
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
        if (syscall(SYS_capset, &header, data) != 0) {
            std::perror("tests: cannot drop CAP_SYS_NICE");
            std::abort();
        }
    }
} const s_dropNiceCapability;

} // namespace
