// A walk along Zarorove's main road: logging with printers and hooks,
// per-thread error codes, calendar time and clocks, a semaphore between two
// threads, named threads and timers, packets, a component, and the utilities.
//
//   zarorove-demo          the walk
//   zarorove-demo --dump   the same, with the packet pool's free lists
#include <cstdio>
#include <cstring>

#include "Zarorove/Component.h"
#include "Zarorove/Memory.h"
#include "Zarorove/Sorvo.h"
#include "Zarorove/Utils.h"

#include "MemoryDemo.h"
#include "ThreadsDemo.h"

namespace {

using namespace Olvex::Sorvo;

// A log printer that keeps the last text it was given, and a hook that counts.
struct Receivers {
    char last[256] = "";
    int hooked = 0;
    void print(const char* text) { std::snprintf(last, sizeof last, "%s", text); }
    bool hook(const char*) { ++hooked; return true; }
};

void loggingDemo() {
    std::printf("== Logging ==\n");
    setPrintLogLevel(6); // every level; the default (3) shows fatal, error and warn
    Olvex::Sorvo::logFatal("fatal line (magenta on a terminal)\n");
    Olvex::Sorvo::logError("error line (red)\n");
    Olvex::Sorvo::logWarn("warn line (yellow)\n");
    Olvex::Sorvo::logInfo("info line (green)\n");
    Olvex::Sorvo::logTrace("trace line (grey)\n");
    Olvex::Sorvo::logDebug("debug line (cyan)\n");
    logLibName(3, "demo", "a line on behalf of a library named %s\n", "demo");
    Olvex::Sorvo::logInfo("a line in two ");
    Olvex::Sorvo::logInfo("pieces\n");

    Receivers receivers;
    TFunction1<bool, char const*> hook(&Receivers::hook, &receivers);
    attachPrint(hook);
    setLogPrinter(TFunction1<void, char const*>(&Receivers::print, &receivers));
    int n = Olvex::Sorvo::logWarn("sent to the printer, %d characters of message\n", 42);
    setLogPrinter(TFunction1<void, char const*>()); // back to standard output
    detachPrint(hook);
    std::printf("the printer got %d characters: %s", n, receivers.last);
    std::printf("the hook saw %d text(s)\n", receivers.hooked);
    unsigned char bytes[20];
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    dumpHex(bytes, sizeof bytes);
    setPrintLogLevel(3);
}

void errorsDemo() {
    std::printf("\n== Per-thread error codes ==\n");
    setErrMsg(0x20000001, "the demo's own failure");
    setLastError(0x20000001);
    int inOther = -1;
    std::printf("this thread's last error: 0x%08x \"%s\"\n", static_cast<unsigned>(getLastError()),
                getErrMsg(getLastError()));
    struct Probe {
        int* out;
        void run(CThreadLite&) { *out = getLastError(); }
    } probe{&inOther};
    CThreadLite reader(TFunction1<void, CThreadLite&>(&Probe::run, &probe), "reader");
    reader.createThread();
    reader.destroyThread();
    std::printf("another thread's last error: %d (never set there)\n", inOther);
}

void timeDemo() {
    std::printf("\n== Calendar time and clocks ==\n");
    CTime now = CTime::getCurrentTime();
    // format takes no size: the buffer holds four bytes per pattern
    // character and one.
    const char pattern[] = "yyyy-MM-dd HH:mm:ss";
    char text[4 * (sizeof pattern - 1) + 1];
    now.format(text, pattern, 0);
    std::printf("now: %s (weekday %d), %llu seconds since 1970\n", text, now.wday,
                static_cast<unsigned long long>(now.makeTime()));
    CTime later = now + 90061; // one day, one hour, one minute, one second
    later.format(text, pattern, 0);
    std::printf("90061 s later: %s; difference %lld s\n", text, static_cast<long long>(later - now));
    uint64_t ms = CTime::getCurrentMilliSecond(), us = CTime::getCurrentMicroSecond();
    CThread::sleep(20);
    std::printf("monotonic clocks: %llu ms and %llu us since load; 20 ms sleep measured %llu ms\n",
                static_cast<unsigned long long>(ms), static_cast<unsigned long long>(us),
                static_cast<unsigned long long>(CTime::getCurrentMilliSecond() - ms));
}

void semaphoreDemo() {
    std::printf("\n== A semaphore between two threads ==\n");
    struct PingPong {
        CSemaphore ping{0}, pong{0};
        int rounds = 0;
        void run(CThreadLite&) {
            for (int i = 0; i < 3; ++i) {
                ping.pend();
                ++rounds;
                pong.post();
            }
        }
    } game;
    CThreadLite partner(TFunction1<void, CThreadLite&>(&PingPong::run, &game), "partner");
    partner.createThread();
    for (int i = 0; i < 3; ++i) {
        game.ping.post();
        game.pong.pend();
        std::printf("round %d answered\n", game.rounds);
    }
    std::printf("a 50 ms wait on an empty semaphore times out: %s\n", game.ping.pend(50) != 0 ? "yes" : "no");
    partner.destroyThread();
}

void utilitiesDemo() {
    std::printf("\n== Utilities ==\n");
    const char message[] = "The quick brown fox jumps over the lazy dog";
    Olvex::Utils::CMd5 md5;
    md5.update(reinterpret_cast<const unsigned char*>(message), std::strlen(message));
    char hex[Olvex::Utils::Md5HexLength + 1] = "";
    md5.hex(hex);
    std::printf("MD5(\"%s\") = %s\n", message, hex);

    char encoded[128], decoded[128];
    Olvex::Utils::base64Encode(encoded, "Zarorove", 8);
    int len = Olvex::Utils::base64Decode(decoded, encoded);
    decoded[len > 0 ? len : 0] = '\0';
    std::printf("base64: \"Zarorove\" -> %s -> \"%s\"\n", encoded, decoded);

    // "中文" (Chinese text) in GBK.
    char gbk[] = "\xD6\xD0\xCE\xC4 GBK";
    unsigned char utf8[64];
    int n = Olvex::Utils::Gb2312TUtf8(gbk, utf8, sizeof utf8);
    std::printf("GBK D6D0 CEC4 as UTF-8 (%d bytes): %.*s\n", n, n, reinterpret_cast<char*>(utf8));
}

// A component: created by name through the component registry and ended by
// its last release.
class Greeter : public Olvex::Component::IUnknown {
public:
    bool destroy() override {
        std::printf("Greeter ends at its last release\n");
        delete this;
        return true;
    }
    void* queryInterface(const char* interfaceId) override {
        return std::strcmp(interfaceId, "Greeter") == 0 ? this : nullptr;
    }
    void greet() const { std::printf("hello from a component made by name\n"); }
};

Olvex::Component::IUnknown* createGreeter(const Olvex::Component::ServerInfo*) { return new Greeter; }

void componentDemo() {
    using namespace Olvex::Component;
    std::printf("\n== Components ==\n");
    registerComponent("Greeter", &createGreeter);
    IUnknown* object = createComponentObject("Greeter", &ServerInfo::none);
    if (Greeter* greeter = static_cast<Greeter*>(object ? object->queryInterface("Greeter") : nullptr))
        greeter->greet();
    int left = Olvex::Component::Detail::CComponentHelper::release(object);
    std::printf("references left: %d\n", left);
}

} // namespace

int main(int argc, char** argv) {
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            dump = true;
        } else {
            std::fprintf(stderr, "usage: %s [--dump]\n", argv[0]);
            return 2;
        }
    }
    loggingDemo();
    errorsDemo();
    timeDemo();
    semaphoreDemo();
    runThreadsDemo();
    runMemoryDemo(dump);
    componentDemo();
    utilitiesDemo();
    std::printf("\ndemo done\n");
    return 0;
}
