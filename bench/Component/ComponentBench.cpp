// Reference counting of components beside std::shared_ptr, and a registry
// creation beside a plain new/delete through a creator function.
#include <benchmark/benchmark.h>

#include <memory>

#include "Zarorove/Component/ComponentRegistry.h"
#include "Zarorove/Component/ObjectTable.h"
#include "Zarorove/Component/Unknown.h"

namespace {

namespace Component = Olvex::Component;

// Items must come from new, because destroy deletes this.
class Item : public Component::IUnknown {
public:
    bool destroy() override {
        delete this;
        return true;
    }
    void* queryInterface(const char*) override { return this; }
};

void comPtrCopy(benchmark::State& state) {
    Component::TComPtr<Item> held(new Item);
    for (auto _ : state) {
        // The copy dies at the end of each pass while held keeps the object alive, so the loop
        // times counting and never the destruction of the Item.
        Component::TComPtr<Item> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(comPtrCopy)->Name("refcount_copy.zarorove")->MinTime(0.05);

void sharedPtrCopy(benchmark::State& state) {
    // One allocation holds both the count and the int, and it is made before the loop, so only the
    // count changes are timed.
    std::shared_ptr<int> held = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy(held);
        benchmark::DoNotOptimize(copy.get());
    }
}
BENCHMARK(sharedPtrCopy)->Name("refcount_copy.shared_ptr")->MinTime(0.05);

Component::IUnknown* makeItem(const Component::ServerInfo*) { return new Item; }

// Runs during static initialization, before the benchmarks start, so the name is known when the
// loop first asks for it. The string must match the one in registryCreate.
const bool s_registered = Component::registerComponent("BenchItem", &makeItem);

void registryCreate(benchmark::State& state) {
    benchmark::DoNotOptimize(s_registered);
    for (auto _ : state) {
        Component::IUnknown* object = Component::createComponentObject("BenchItem", nullptr);
        benchmark::DoNotOptimize(object);
        object->release();
    }
}
BENCHMARK(registryCreate)->Name("create_release.zarorove")->MinTime(0.05);

void plainCreate(benchmark::State& state) {
    // volatile forces a fresh read of the pointer for each call, so the compiler cannot inline
    // makeItem and drop the new/delete pair.
    Component::IUnknown* (*volatile creator)(const Component::ServerInfo*) = &makeItem;
    for (auto _ : state) {
        Component::IUnknown* object = creator(nullptr);
        benchmark::DoNotOptimize(object);
        // Deletes through the concrete type, without touching the reference count or calling
        // destroy.
        delete static_cast<Item*>(object);
    }
}
BENCHMARK(plainCreate)->Name("create_release.new_delete")->MinTime(0.05);

} // namespace
