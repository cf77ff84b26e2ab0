// Registry of processor-bound routines: each pixel unit registers the routine variables it calls
// through and every implementation it has, and the registry binds each variable to the best
// implementation the running processor can execute.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/graphics/px32_system.h"

namespace sv {

// Lower is better; kUnusablePriority rules an implementation out.
constexpr int32_t kUnusablePriority = 0x7FFFFFFF;

using TFunctionPriority = int32_t (*)(TCPUFeatures required, uint32_t flags);

// 0 when the running processor has every required feature, else kUnusablePriority.
int32_t DefaultPriority(TCPUFeatures required, uint32_t flags);

// Every routine is stored under this type and cast back to the variable's own type on binding.
using GenericRoutine = void (*)();

class TFunctionRegistry
{
public:
    explicit TFunctionRegistry(std::string name = {}) : Name(std::move(name)) {}
    ~TFunctionRegistry() { Clear(); }
    TFunctionRegistry(const TFunctionRegistry&) = delete;
    TFunctionRegistry& operator=(const TFunctionRegistry&) = delete;

    template <typename Routine> void RegisterBinding(uint32_t functionId, Routine* variable)
    {
        bindings_.push_back(
            {functionId, [variable](GenericRoutine r) { *variable = reinterpret_cast<Routine>(r); }});
    }

    template <typename Routine>
    void Add(uint32_t functionId, Routine routine, TCPUFeatures required = {}, uint32_t flags = 0)
    {
        implementations_.push_back({functionId, reinterpret_cast<GenericRoutine>(routine), required, flags});
    }

    // The best implementation of the function, nullptr when none is usable. Among equal
    // priorities the one registered last wins, so later registrations refine earlier ones.
    GenericRoutine BestImplementation(uint32_t functionId, TFunctionPriority priority = nullptr) const;

    void RebindAll(TFunctionPriority priority = nullptr);
    void Clear();

    std::string Name;

private:
    struct Implementation
    {
        uint32_t functionId;
        GenericRoutine routine;
        TCPUFeatures required;
        uint32_t flags;
    };
    struct Binding
    {
        uint32_t functionId;
        std::function<void(GenericRoutine)> assign;
    };
    std::vector<Implementation> implementations_;
    std::vector<Binding> bindings_;
};

// A new named registry, kept in the process-wide list until the program ends.
TFunctionRegistry& NewRegistry(const std::string& name);

// The registries made so far, in creation order.
std::vector<TFunctionRegistry*> AllRegistries();

} // namespace sv
