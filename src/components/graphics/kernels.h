// Reconstruction filters for resampling: each kernel evaluates a one-dimensional filter and
// reports the half-width of its support. Kernels are registered by class name so that a
// resampler can be told its kernel by name.
#pragma once

#include <memory>
#include <string>

#include "components/graphics/containers.h"

namespace sv {

class TNotifiablePersistent;

class TCustomKernel
{
public:
    TCustomKernel() = default;
    virtual ~TCustomKernel() = default;
    TCustomKernel(const TCustomKernel&) = delete;
    TCustomKernel& operator=(const TCustomKernel&) = delete;

    virtual const char* ClassName() const = 0;
    // True when the filter can overshoot and the resampler must clamp channels to 0..255.
    virtual bool NeedsClamp() const { return false; }
    virtual float Evaluate(float x) const = 0;
    virtual float SupportWidth() const = 0;

    // Copies the published parameters that this kernel and the source both have.
    virtual void Assign(const TCustomKernel& source);
    std::unique_ptr<TCustomKernel> Clone() const;

    // Told when a parameter changes; nothing sets it by default.
    TNotifiablePersistent* Observer = nullptr;

protected:
    void changed();
};

class TBoxKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TBoxKernel"; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 1; }
};

class TLinearKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TLinearKernel"; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 1; }
};

class TCosineKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TCosineKernel"; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 1; }
};

class TSplineKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TSplineKernel"; }
    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 2; }
};

class TMitchellKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TMitchellKernel"; }
    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 2; }
};

class TCubicKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TCubicKernel"; }
    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 2; }
    void Assign(const TCustomKernel& source) override;
    float Coeff() const { return coeff_; }
    void SetCoeff(float value);

private:
    float coeff_ = -0.5f;
};

class THermiteKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "THermiteKernel"; }
    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return 2; }
    void Assign(const TCustomKernel& source) override;
    float Bias() const { return bias_; }
    void SetBias(float value);
    float Tension() const { return tension_; }
    void SetTension(float value);

private:
    float bias_ = 0;
    float tension_ = 0;
};

class TWindowedSincKernel : public TCustomKernel
{
public:
    // Widths above this are cut: the support would cost more than it adds.
    static constexpr float kMaxWidth = 4;

    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return width_; }
    void Assign(const TCustomKernel& source) override;
    virtual float WindowValue(float x) const = 0;
    float Width() const { return width_; }
    // Capped at 4; non-positive widths become kMinWidth (an empty support has no taps).
    void SetWidth(float value);
    static constexpr float kMinWidth = 0.5f;

protected:
    float width_ = 3;
    float widthReciprocal_ = 1.0f / 3;
};

class TAlbrechtKernel : public TWindowedSincKernel
{
public:
    TAlbrechtKernel();
    const char* ClassName() const override { return "TAlbrechtKernel"; }
    float WindowValue(float x) const override;
    void Assign(const TCustomKernel& source) override;
    int Terms() const { return terms_; }
    void SetTerms(int value);
    double Coefficient(int k) const { return coefficients_[k]; }

private:
    int terms_ = 0;
    double coefficients_[11] = {};
};

class TLanczosKernel : public TWindowedSincKernel
{
public:
    const char* ClassName() const override { return "TLanczosKernel"; }
    float WindowValue(float x) const override;
};

class TBlackmanKernel : public TWindowedSincKernel
{
public:
    const char* ClassName() const override { return "TBlackmanKernel"; }
    float WindowValue(float x) const override;
};

class THannKernel : public TWindowedSincKernel
{
public:
    const char* ClassName() const override { return "THannKernel"; }
    float WindowValue(float x) const override;
};

class THammingKernel : public TWindowedSincKernel
{
public:
    const char* ClassName() const override { return "THammingKernel"; }
    float WindowValue(float x) const override;
};

class TGaussianKernel : public TWindowedSincKernel
{
public:
    TGaussianKernel();
    const char* ClassName() const override { return "TGaussianKernel"; }
    float WindowValue(float x) const override;
    void Assign(const TCustomKernel& source) override;
    float Sigma() const { return sigma_; }
    // 0 and the current value are ignored.
    void SetSigma(float value);

private:
    float sigma_ = 1.33f;
    long double factor_ = 0;
};

class TSinshKernel : public TCustomKernel
{
public:
    const char* ClassName() const override { return "TSinshKernel"; }
    bool NeedsClamp() const override { return true; }
    float Evaluate(float x) const override;
    float SupportWidth() const override { return width_; }
    void Assign(const TCustomKernel& source) override;
    float Width() const { return width_; }
    // Non-positive widths become TWindowedSincKernel::kMinWidth.
    void SetWidth(float value);
    float Coeff() const { return coeff_; }
    // 0 and the current value are ignored.
    void SetCoeff(float value);

private:
    float width_ = 3;
    float coeff_ = 0.5f;
};

using TKernelClassList = TClassList<TCustomKernel>;
// The registered kernel classes, in registration order.
const TKernelClassList& KernelList();
// A new kernel of the named class, nullptr for an unregistered name.
std::unique_ptr<TCustomKernel> CreateKernel(const std::string& className);

} // namespace sv
