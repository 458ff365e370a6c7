// Walks the library's main road. Extended as subsystems land.
#include <cstdio>
int main() {
    std::printf("Zarorove demo\n");
    return 0;
}
