// Filter functions in extended precision, rounded to float on return.
#include "components/graphics/kernels.h"

#include <cmath>

#include "components/graphics/persistent.h"

namespace sv {

namespace {

using Real = long double;
constexpr Real kPi = 3.141592653589793238462643383279502884L;

// The normalised sinc, sin(pi u) / (pi u); u = 0 returns its limit 1 instead of dividing zero by
// zero.
Real sinc(Real u)
{
    if (u == 0) return 1;
    return std::sin(kPi * u) / (kPi * u);
}

// Window polynomial coefficients a_0 .. a_{Terms-1}, one row per term count 2..11.
constexpr double kAlbrechtCoefficients[10][11] = {
    {0.5383553946707251, 0.4616446053292749},
    {0.346100822018625, 0.497340635096738, 0.156558542884637},
    {0.226982412792069, 0.457254070828427, 0.273199027957384, 0.0425644884221201},
    {0.14894260601583, 0.386001173639176, 0.340977403214053, 0.1139879604246, 0.0100908567063414},
    {0.0971676200107429, 0.308845222524055, 0.362623371437917, 0.188953325525116, 0.0402095714148751,
     0.0022008890872942},
    {0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808, 0.085438256055858,
     0.0123202033692932, 0.000437788257917735},
    {0.0421072107042137, 0.182076226633776, 0.317713781059942, 0.284438001373442, 0.136762237777383,
     0.0334038053504025, 0.00341677216705768, 8.19649337831348e-05},
    {0.0276143731612611, 0.135382228758844, 0.275287234472237, 0.298843335317801, 0.185319330279284,
     0.0648884482549063, 0.0117641910285655, 0.000885987580106899, 1.48711469943406e-05},
    {0.0179908225352538, 0.098795958606521, 0.229883817001211, 0.294113019095183, 0.224338977814325,
     0.103248806248099, 0.0275674109448523, 0.00383958622947123, 0.000218971708430106, 2.62981665347889e-06},
    {0.0118717127796602, 0.0719533651951142, 0.187887160922585, 0.275808174097291, 0.248904243244464,
     0.141729867200712, 0.0502002976228256, 0.0104589649084984, 0.0011361511274166, 4.96285981703436e-05,
     4.3430326268572e-07},
};

// SetTerms clamps to this range, so terms_ - 2 always picks one of the table's ten rows.
constexpr int kMinTerms = 2;
constexpr int kMaxTerms = 11;

// Maps each class name to a factory making a default instance. CreateKernel looks names up here,
// and Clone relies on CreateKernel, so a name not added here yields null from both.
TKernelClassList makeKernelList()
{
    TKernelClassList list;
    list.Add("TBoxKernel", [] { return std::make_unique<TBoxKernel>(); });
    list.Add("TLinearKernel", [] { return std::make_unique<TLinearKernel>(); });
    list.Add("TCosineKernel", [] { return std::make_unique<TCosineKernel>(); });
    list.Add("TSplineKernel", [] { return std::make_unique<TSplineKernel>(); });
    list.Add("TCubicKernel", [] { return std::make_unique<TCubicKernel>(); });
    list.Add("TMitchellKernel", [] { return std::make_unique<TMitchellKernel>(); });
    list.Add("TAlbrechtKernel", [] { return std::make_unique<TAlbrechtKernel>(); });
    list.Add("TLanczosKernel", [] { return std::make_unique<TLanczosKernel>(); });
    list.Add("TGaussianKernel", [] { return std::make_unique<TGaussianKernel>(); });
    list.Add("TBlackmanKernel", [] { return std::make_unique<TBlackmanKernel>(); });
    list.Add("THannKernel", [] { return std::make_unique<THannKernel>(); });
    list.Add("THammingKernel", [] { return std::make_unique<THammingKernel>(); });
    list.Add("TSinshKernel", [] { return std::make_unique<TSinshKernel>(); });
    list.Add("THermiteKernel", [] { return std::make_unique<THermiteKernel>(); });
    return list;
}

} // namespace

// Setters call this only after a value has really changed, because each one returns early when the
// value is the same, so the observer is not told of no-op assignments.
void TCustomKernel::changed()
{
    if (Observer != nullptr) Observer->Changed();
}

// The base kernel has no parameters to copy. Subclasses with settings override this and copy
// through their setters, which notify the observer.
void TCustomKernel::Assign(const TCustomKernel&) {}

// Makes a fresh default instance by class name, then copies the settings across with Assign. It
// returns null when the name has no factory in KernelList.
std::unique_ptr<TCustomKernel> TCustomKernel::Clone() const
{
    std::unique_ptr<TCustomKernel> copy = CreateKernel(ClassName());
    if (copy) copy->Assign(*this);
    return copy;
}

// Both ends ±0.5 count as inside, so a sample exactly halfway between two pixels gets weight 1
// from each of them.
float TBoxKernel::Evaluate(float x) const
{
    return (x >= -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

// Triangle of height 1 at 0, falling to 0 at ±1; for example, x = 0.25 gives 0.75.
float TLinearKernel::Evaluate(float x) const
{
    if (x < -1 || x >= 1) return 0;
    return static_cast<float>(1 - std::fabs(static_cast<Real>(x)));
}

// Raised cosine over (-1, 1); x = 0.5 gives (cos(pi/2) + 1) / 2 = 0.5. cos is even, so using x
// rather than t gives the same value.
float TCosineKernel::Evaluate(float x) const
{
    const Real t = std::fabs(static_cast<Real>(x));
    if (t >= 1) return 0;
    return static_cast<float>((std::cos(kPi * x) + 1) / 2);
}

// Cubic B-spline on (-2, 2): 2/3 at 0 and 1/6 at ±1 from either piece, so the weights at offsets
// -1, 0 and 1 sum to 1.
float TSplineKernel::Evaluate(float x) const
{
    const Real t = std::fabs(static_cast<Real>(x));
    if (t < 1) return static_cast<float>(0.5L * t * t * t - t * t + 2.0L / 3);
    if (t < 2) {
        const Real u = 2 - t;
        return static_cast<float>(u * u * u / 6);
    }
    return 0;
}

// Piecewise cubic: 8/9 at 0, 1/18 at ±1 from both pieces (so it is continuous), and 0 at ±2.
float TMitchellKernel::Evaluate(float x) const
{
    const Real t = std::fabs(static_cast<Real>(x));
    if (t < 1) return static_cast<float>((21 * t * t * t - 36 * t * t + 16) / 18);
    if (t < 2) return static_cast<float>((-7 * t * t * t + 36 * t * t - 60 * t + 32) / 18);
    return 0;
}

// Whatever coeff_ is, this is 1 at 0 and 0 at ±1 and ±2. Sampled at whole offsets it reproduces
// the pixel, and coeff_ only shapes the lobes between those points.
float TCubicKernel::Evaluate(float x) const
{
    const Real t = std::fabs(static_cast<Real>(x));
    const Real a = coeff_;
    if (t < 1) return static_cast<float>((a + 2) * t * t * t - (a + 3) * t * t + 1);
    if (t < 2) return static_cast<float>(a * (t * t * t - 5 * t * t + 8 * t - 4));
    return 0;
}

// Copies only from a TCubicKernel or a subclass of it; any other source leaves this kernel
// unchanged.
void TCubicKernel::Assign(const TCustomKernel& source)
{
    if (auto* s = dynamic_cast<const TCubicKernel*>(&source)) SetCoeff(s->coeff_);
}

void TCubicKernel::SetCoeff(float value)
{
    if (value == coeff_) return;
    coeff_ = value;
    changed();
}

// The whole part fi of x picks one of four cubic segments covering [-2, 2), and t is the position
// within that segment. The result is 1 at x = 0 and 0 at the other whole offsets. With tension 1,
// m is 0, the tangent terms drop out, and only the smooth step e remains.
float THermiteKernel::Evaluate(float x) const
{
    const Real fi = std::floor(static_cast<Real>(x));
    const Real t = x - fi;
    const Real T = tension_, B = bias_;
    const Real e = 3 * t * t - 2 * t * t * t;
    const Real p = t * t * t - 2 * t * t + t;
    const Real q = t * t * t - t * t;
    const Real m = (1 - T) / 2;
    const Real g = m * (1 - B);
    const Real f = m * (1 + B);
    if (fi == 0) return static_cast<float>(p * (f - g) + (1 - e) - q * f);
    if (fi == 1) return static_cast<float>(-p * f);
    if (fi == -2) return static_cast<float>(g * q);
    if (fi == -1) return static_cast<float>(e + g * p + q * (f - g));
    return 0;
}

// Each setter notifies on its own, so copying both a new bias and a new tension tells the observer
// twice.
void THermiteKernel::Assign(const TCustomKernel& source)
{
    if (auto* s = dynamic_cast<const THermiteKernel*>(&source)) {
        SetBias(s->bias_);
        SetTension(s->tension_);
    }
}

void THermiteKernel::SetBias(float value)
{
    if (value == bias_) return;
    bias_ = value;
    changed();
}

void THermiteKernel::SetTension(float value)
{
    if (value == tension_) return;
    tension_ = value;
    changed();
}

// Zero at and beyond width_. Inside, the result is sinc(|x|) times the subclass's window at |x|,
// so WindowValue only sees 0 <= x < width_.
float TWindowedSincKernel::Evaluate(float x) const
{
    const Real t = std::fabs(static_cast<Real>(x));
    if (t >= width_) return 0;
    return static_cast<float>(sinc(t) * static_cast<Real>(WindowValue(static_cast<float>(t))));
}

void TWindowedSincKernel::Assign(const TCustomKernel& source)
{
    if (auto* s = dynamic_cast<const TWindowedSincKernel*>(&source)) SetWidth(s->width_);
}

// Clamps into [kMinWidth, kMaxWidth] before comparing with the current width. The reciprocal is
// kept in step because the cosine windows scale x by it, so their angle runs from 0 to pi across
// the width.
void TWindowedSincKernel::SetWidth(float value)
{
    if (value > kMaxWidth) value = kMaxWidth;
    if (!(value >= kMinWidth)) value = kMinWidth; // also catches NaN
    if (value == width_) return;
    width_ = value;
    widthReciprocal_ = 1 / value;
    changed();
}

TAlbrechtKernel::TAlbrechtKernel()
{
    SetTerms(kMaxTerms);
}

// Horner evaluation of the sum of a_k times c to the power k, where c = cos(pi x / width), working
// from the highest term down.
float TAlbrechtKernel::WindowValue(float x) const
{
    const Real c = std::cos(kPi * x * static_cast<Real>(widthReciprocal_));
    Real result = coefficients_[terms_ - 1];
    for (int k = terms_ - 2; k >= 0; --k)
        result = result * c + coefficients_[k];
    return static_cast<float>(result);
}

void TAlbrechtKernel::Assign(const TCustomKernel& source)
{
    TWindowedSincKernel::Assign(source);
    if (auto* s = dynamic_cast<const TAlbrechtKernel*>(&source)) SetTerms(s->terms_);
}

// Clamps to 2..11, copies table row terms_ - 2 and zeroes the rest; for example, 3 terms load row
// 1's three coefficients followed by eight zeros.
void TAlbrechtKernel::SetTerms(int value)
{
    if (value < kMinTerms) value = kMinTerms;
    if (value > kMaxTerms) value = kMaxTerms;
    if (value == terms_) return;
    terms_ = value;
    for (int k = 0; k < kMaxTerms; ++k)
        coefficients_[k] = k < terms_ ? kAlbrechtCoefficients[terms_ - 2][k] : 0;
}

// Sinc stretched to the width, so the kernel is sinc(x) times sinc(x / width) and reaches zero at
// x = width.
float TLanczosKernel::WindowValue(float x) const
{
    return static_cast<float>(sinc(x * static_cast<Real>(widthReciprocal_)));
}

// At x = 0, c is 1 and the sum is 1. At x = width, c is -1 and 0.34 - 0.5 + 0.16 = 0, so the
// window closes at the edge.
float TBlackmanKernel::WindowValue(float x) const
{
    const Real c = std::cos(kPi * x * static_cast<Real>(widthReciprocal_));
    return static_cast<float>(0.34L + 0.5L * c + 0.16L * c * c);
}

float THannKernel::WindowValue(float x) const
{
    const Real c = std::cos(kPi * x * static_cast<Real>(widthReciprocal_));
    return static_cast<float>(0.5L + 0.5L * c);
}

// At the edge this gives 0.54 - 0.46 = 0.08 rather than 0; the width_ cutoff in Evaluate supplies
// the zero.
float THammingKernel::WindowValue(float x) const
{
    const Real c = std::cos(kPi * x * static_cast<Real>(widthReciprocal_));
    return static_cast<float>(0.54L + 0.46L * c);
}

TGaussianKernel::TGaussianKernel()
{
    factor_ = -std::log(2.0L) / sigma_;
}

// Dividing by ln 2 undoes the ln 2 in factor_, so this is 2 to the power -x² / sigma_: 1 at 0, and
// one half where x² equals sigma_. It does not depend on the width.
float TGaussianKernel::WindowValue(float x) const
{
    return static_cast<float>(std::exp2(static_cast<Real>(x) * x * factor_ / std::log(2.0L)));
}

void TGaussianKernel::Assign(const TCustomKernel& source)
{
    TWindowedSincKernel::Assign(source);
    if (auto* s = dynamic_cast<const TGaussianKernel*>(&source)) SetSigma(s->sigma_);
}

// Zero is ignored because it would divide by zero in factor_; factor_ is recomputed from the new
// sigma_.
void TGaussianKernel::SetSigma(float value)
{
    if (value == sigma_ || value == 0) return;
    sigma_ = value;
    factor_ = -std::log(2.0L) / sigma_;
    changed();
}

// sin(pi x) times c / sinh(c pi x), whose limit at 0 is the 1 returned above. sinh is built from
// exp, and for large |u| exp overflows, so the weight comes out 0. A sinh of exactly 0 also
// returns 0 rather than dividing.
float TSinshKernel::Evaluate(float x) const
{
    if (x == 0) return 1;
    const Real c = coeff_;
    const Real u = c * kPi * x;
    const Real sinhU = u == 0 ? 0 : (std::exp(u) - std::exp(-u)) / 2;
    if (sinhU == 0) return 0;
    return static_cast<float>(std::sin(kPi * x) * c / sinhU);
}

void TSinshKernel::Assign(const TCustomKernel& source)
{
    if (auto* s = dynamic_cast<const TSinshKernel*>(&source)) {
        SetWidth(s->width_);
        SetCoeff(s->coeff_);
    }
}

// Only a lower bound is applied here; unlike the windowed-sinc kernels, there is no upper clamp.
void TSinshKernel::SetWidth(float value)
{
    if (!(value >= TWindowedSincKernel::kMinWidth)) value = TWindowedSincKernel::kMinWidth;
    if (value == width_) return;
    width_ = value;
    changed();
}

// Zero is ignored because sinh of 0 times anything is 0, and Evaluate would then return 0 for
// every nonzero x.
void TSinshKernel::SetCoeff(float value)
{
    if (value == coeff_ || value == 0) return;
    coeff_ = value;
    changed();
}

// Built once, on the first call; C++ initialises a function-local static exactly once, even if
// first calls happen concurrently.
const TKernelClassList& KernelList()
{
    static const TKernelClassList list = makeKernelList();
    return list;
}

// Null for a name that has no factory in the list.
std::unique_ptr<TCustomKernel> CreateKernel(const std::string& className)
{
    const auto* factory = KernelList().Find(className);
    return factory ? (*factory)() : nullptr;
}

} // namespace sv
