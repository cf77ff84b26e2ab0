// A width x height grid of 32-bit integers (the kernel resampler's weight table).
#pragma once

#include <cstdint>
#include <vector>

#include "components/graphics/persistent.h"

namespace sv {

class TIntegerMap : public TCustomMap
{
public:
    void ResizeStorage(int32_t width, int32_t height) override;
    bool IsEmpty() const override { return bits_.empty(); }
    // No range check: the caller keeps to the size.
    int32_t* ValueAddress(int32_t x, int32_t y)
    {
        return &bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }
    int32_t Value(int32_t x, int32_t y) const
    {
        return bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    }
    int32_t* Bits() { return bits_.data(); }

private:
    std::vector<int32_t> bits_;
};

} // namespace sv
