// A module that only holds a block of ZAROROVE_EAT_BYTES thread-local bytes of
// the initial-exec model: loaded with dlopen, it takes its block from the
// static TLS surplus (Sorvo.UnloadDriver uses it up with these).
__thread char zaroroveEatenTls[ZAROROVE_EAT_BYTES] __attribute__((tls_model("initial-exec")));

extern "C" __attribute__((visibility("default"))) char* zaroroveEatTls() { return zaroroveEatenTls; }
