// Choice of the best implementation per routine, and the process-wide list of registries.
#include "components/graphics/function_registry.h"

#include <mutex>

namespace sv {

namespace {

struct RegistryList
{
    std::mutex mutex;
    std::vector<std::unique_ptr<TFunctionRegistry>> items;
    // Registries are destroyed in reverse order of creation.
    ~RegistryList()
    {
        // Last made, first freed.
        while (!items.empty())
            items.pop_back();
    }
};

RegistryList& registryList()
{
    // A function-local static is built on first use, with thread-safe initialisation, and
    // destroyed at program exit.
    static RegistryList list;
    return list;
}

} // namespace

int32_t DefaultPriority(TCPUFeatures required, uint32_t)
{
    // flags is ignored here; only the processor features decide.
    return CPUFeatures().Contains(required) ? 0 : kUnusablePriority;
}

GenericRoutine TFunctionRegistry::BestImplementation(uint32_t functionId, TFunctionPriority priority) const
{
    if (priority == nullptr) priority = DefaultPriority;
    int32_t best = kUnusablePriority;
    GenericRoutine result = nullptr;
    // The scan runs backwards, and only a strictly lower priority replaces the current pick, so
    // the last-registered of equal candidates wins. Starting at kUnusablePriority means unusable
    // routines are never chosen.
    for (auto it = implementations_.rbegin(); it != implementations_.rend(); ++it) {
        if (it->functionId != functionId) continue;
        const int32_t p = priority(it->required, it->flags);
        if (p < best) {
            best = p;
            result = it->routine;
        }
    }
    return result;
}

void TFunctionRegistry::RebindAll(TFunctionPriority priority)
{
    // A function with no usable implementation binds its variable to nullptr.
    for (const Binding& binding : bindings_)
        binding.assign(BestImplementation(binding.functionId, priority));
}

void TFunctionRegistry::Clear()
{
    implementations_.clear();
    bindings_.clear();
}

TFunctionRegistry& NewRegistry(const std::string& name)
{
    RegistryList& list = registryList();
    std::lock_guard lock(list.mutex);
    list.items.push_back(std::make_unique<TFunctionRegistry>(name));
    // The reference stays valid when the vector grows, because each registry lives in its own heap
    // allocation.
    return *list.items.back();
}

std::vector<TFunctionRegistry*> AllRegistries()
{
    RegistryList& list = registryList();
    std::lock_guard lock(list.mutex);
    std::vector<TFunctionRegistry*> result;
    for (const auto& item : list.items)
        result.push_back(item.get());
    return result;
}

} // namespace sv
