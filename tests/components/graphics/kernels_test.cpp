// Kernel values against ImageMagick's own filter tables, and the formulas of the rest.
#include "components/graphics/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/tools.h"

namespace sv {
namespace {

// ImageMagick's convert, not a wrapper in front of it.
std::string imageMagick()
{
    // That path is used directly when it exists; otherwise "convert" is resolved through PATH.
    return std::filesystem::exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "convert";
}

// Pairs an ImageMagick filter name with the registered class name of the matching kernel.
struct ImCase
{
    const char* imFilter;
    const char* kernelClass;
    // Zero for kernels that are not windowed sincs, since SetWidth is only applied to those.
    float width; // for the windowed sinc family: ImageMagick's support
};

class KernelVsImageMagick : public ::testing::TestWithParam<ImCase>
{
};

TEST_P(KernelVsImageMagick, ValuesWithinOneMillionth)
{
    const ImCase& c = GetParam();
    if (!test::haveTool(imageMagick())) GTEST_SKIP() << "ImageMagick missing";
    // "xc:" makes a canvas. filter:verbose=1 makes ImageMagick print the filter's x and value
    // table while resizing to 2x2, and null: discards the image.
    const test::ToolResult r = test::runTool({imageMagick(), "xc:", "-define", "filter:verbose=1", "-filter",
                                              c.imFilter, "-resize", "2x2", "null:"});
    ASSERT_TRUE(r.ok()) << r.err;
    std::unique_ptr<TCustomKernel> kernel = CreateKernel(c.kernelClass);
    ASSERT_NE(kernel, nullptr);
    // Only kernels derived from TWindowedSincKernel receive the width; the others keep their
    // defaults.
    if (auto* sinc = dynamic_cast<TWindowedSincKernel*>(kernel.get())) sinc->SetWidth(c.width);

    // Both output streams are parsed, since the table may be written to either.
    std::istringstream lines(r.out + r.err);
    std::string line;
    std::vector<std::pair<double, double>> points;
    while (std::getline(lines, line)) {
        // Blank lines and '#' lines are skipped; any line that does not parse as two numbers is
        // also dropped.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        double x = 0, v = 0;
        if (fields >> x >> v) points.emplace_back(x, v);
    }
    // Requiring more than 40 rows stops the test passing without checking anything if the tool's
    // output stops parsing.
    ASSERT_GT(points.size(), 40u);
    points.pop_back(); // the closing "support, 0" row past the last sample
    for (const auto& [x, v] : points) {
        // Each sample is checked at x and at -x, so the kernel must also be even.
        EXPECT_NEAR(kernel->Evaluate(static_cast<float>(x)), v, 1e-6) << c.imFilter << " at " << x;
        EXPECT_NEAR(kernel->Evaluate(static_cast<float>(-x)), v, 1e-6) << c.imFilter << " at " << -x;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SharedFilters, KernelVsImageMagick,
    ::testing::Values(ImCase{"Box", "TBoxKernel", 0}, ImCase{"Triangle", "TLinearKernel", 0},
                      ImCase{"Mitchell", "TMitchellKernel", 0}, ImCase{"Catrom", "TCubicKernel", 0},
                      ImCase{"Spline", "TSplineKernel", 0}, ImCase{"Lanczos", "TLanczosKernel", 3},
                      ImCase{"Hann", "THannKernel", 4}, ImCase{"Hamming", "THammingKernel", 4},
                      ImCase{"Blackman", "TBlackmanKernel", 4}),
    [](const auto& info) { return std::string(info.param.imFilter); });

// Registration order is fixed at 14 names. Each name must create a kernel reporting the same
// ClassName, and an unknown name gives nullptr.
TEST(Kernels, RegisteredInOrder)
{
    const char* expected[] = {"TBoxKernel",      "TLinearKernel",   "TCosineKernel",   "TSplineKernel",
                              "TCubicKernel",    "TMitchellKernel", "TAlbrechtKernel", "TLanczosKernel",
                              "TGaussianKernel", "TBlackmanKernel", "THannKernel",     "THammingKernel",
                              "TSinshKernel",    "THermiteKernel"};
    ASSERT_EQ(KernelList().Count(), 14);
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(KernelList().Name(i), expected[i]);
        EXPECT_EQ(CreateKernel(expected[i])->ClassName(), std::string(expected[i]));
    }
    EXPECT_EQ(CreateKernel("TNoSuchKernel"), nullptr);
}

TEST(Kernels, EdgeValues)
{
    TBoxKernel box;
    // The box is inclusive at exactly ±0.5 and 0 just past it.
    EXPECT_EQ(box.Evaluate(0.5f), 1.0f);
    EXPECT_EQ(box.Evaluate(-0.5f), 1.0f);
    EXPECT_EQ(box.Evaluate(0.5001f), 0.0f);
    TLinearKernel linear;
    EXPECT_EQ(linear.Evaluate(-1), 0.0f);
    EXPECT_EQ(linear.Evaluate(1), 0.0f);
    TCubicKernel cubic;
    // The cubic is 1 at 0 and 0 at ±1 and ±2, so it passes through the samples.
    EXPECT_EQ(cubic.Evaluate(0), 1.0f);
    for (float x : {1.f, -1.f, 2.f, -2.f})
        EXPECT_EQ(cubic.Evaluate(x), 0.0f) << x;

    for (const char* name : {"THannKernel", "THammingKernel", "TBlackmanKernel", "TLanczosKernel",
                             "TGaussianKernel", "TAlbrechtKernel"}) {
        auto k = CreateKernel(name);
        EXPECT_NEAR(k->Evaluate(0), 1.0f, 1e-6) << name;
        // These windowed kernels must be exactly 0 at x = 3 and x = -3.5, and all report
        // NeedsClamp, unlike the box.
        EXPECT_EQ(k->Evaluate(3), 0.0f) << name;
        EXPECT_EQ(k->Evaluate(-3.5f), 0.0f) << name;
        EXPECT_TRUE(k->NeedsClamp());
    }
    EXPECT_FALSE(box.NeedsClamp());
}

TEST(Kernels, FormulasOfTheUnsharedFilters)
{
    const double pi = std::acos(-1.0);
    TCosineKernel cosine;
    TSinshKernel sinsh;
    TGaussianKernel gauss;
    THermiteKernel hermite;
    // A step of 0.125 is exact in binary, so the loop hits x = 0 exactly and ends on 2.5: 41
    // samples, and the x == 0 branches are used.
    for (double x = -2.5; x <= 2.5; x += 0.125) {
        const double t = std::fabs(x);
        EXPECT_NEAR(cosine.Evaluate(static_cast<float>(x)), t < 1 ? (std::cos(pi * x) + 1) / 2 : 0, 1e-6);
        // At x = 0, sin(πx) / sinh(πx/2) tends to 2, and times 0.5 that is the 1 used here.
        const double s = x == 0 ? 1 : std::sin(pi * x) * 0.5 / std::sinh(0.5 * pi * x);
        EXPECT_NEAR(sinsh.Evaluate(static_cast<float>(x)), s, 1e-6) << x;
        const double sinc = x == 0 ? 1 : std::sin(pi * x) / (pi * x);
        // The "Gaussian" here is a sinc times 2^(-x²/1.33); 1.33 is the default sigma that
        // SetSigma(0) restores below.
        EXPECT_NEAR(gauss.Evaluate(static_cast<float>(x)), sinc * std::pow(2.0, -x * x / 1.33), 1e-6) << x;
        // Tension 0, bias 0: the Catmull-Rom spline, written through its four segments.
        const double i = std::floor(x), f = x - i;
        double h = 0;
        if (i == 0)
            h = 0.5 * (f * f * f - 2 * f * f + f) * 0 + (1 - (3 * f * f - 2 * f * f * f)) -
                (f * f * f - f * f) * 0.5;
        if (i == 1) h = -0.5 * (f * f * f - 2 * f * f + f);
        if (i == -2) h = 0.5 * (f * f * f - f * f);
        if (i == -1) h = (3 * f * f - 2 * f * f * f) + 0.5 * (f * f * f - 2 * f * f + f);
        EXPECT_NEAR(hermite.Evaluate(static_cast<float>(x)), h, 1e-6) << x;
    }
}

TEST(Kernels, AlbrechtCoefficientsDigitForDigit)
{
    const char* rows[] = {
        "0.5383553946707251 0.4616446053292749",
        "0.346100822018625 0.497340635096738 0.156558542884637",
        "0.226982412792069 0.457254070828427 0.273199027957384 0.0425644884221201",
        "0.14894260601583 0.386001173639176 0.340977403214053 0.1139879604246 0.0100908567063414",
        "0.0971676200107429 0.308845222524055 0.362623371437917 0.188953325525116 0.0402095714148751 "
        "0.0022008890872942",
        "0.0639644241143904 0.239938645993528 0.350159563238205 0.247741118970808 0.085438256055858 "
        "0.0123202033692932 0.000437788257917735",
        "0.0421072107042137 0.182076226633776 0.317713781059942 0.284438001373442 0.136762237777383 "
        "0.0334038053504025 0.00341677216705768 8.19649337831348e-05",
        "0.0276143731612611 0.135382228758844 0.275287234472237 0.298843335317801 0.185319330279284 "
        "0.0648884482549063 0.0117641910285655 0.000885987580106899 1.48711469943406e-05",
        "0.0179908225352538 0.098795958606521 0.229883817001211 0.294113019095183 0.224338977814325 "
        "0.103248806248099 0.0275674109448523 0.00383958622947123 0.000218971708430106 2.62981665347889e-06",
        "0.0118717127796602 0.0719533651951142 0.187887160922585 0.275808174097291 0.248904243244464 "
        "0.141729867200712 0.0502002976228256 0.0104589649084984 0.0011361511274166 4.96285981703436e-05 "
        "4.3430326268572e-07",
    };
    TAlbrechtKernel kernel;
    // A new kernel starts at 11 terms, the largest row below.
    EXPECT_EQ(kernel.Terms(), 11);
    // Row terms - 2 holds the coefficients for that term count. Equality is exact after strtod, so
    // each coefficient must equal the double parsed from these digits.
    for (int terms = 2; terms <= 11; ++terms) {
        kernel.SetTerms(terms);
        std::istringstream in(rows[terms - 2]);
        std::string digits;
        double sum = 0;
        for (int k = 0; k < terms; ++k) {
            ASSERT_TRUE(in >> digits);
            EXPECT_EQ(kernel.Coefficient(k), std::strtod(digits.c_str(), nullptr)) << terms << " " << k;
            sum += kernel.Coefficient(k);
        }
        EXPECT_NEAR(kernel.WindowValue(0), sum, 1e-6); // c = 1 at the centre
    }
}

TEST(Kernels, ParameterLimits)
{
    TLanczosKernel lanczos;
    lanczos.SetWidth(10);
    // Widths above 4 are cut to 4; 2 is kept as given.
    EXPECT_EQ(lanczos.Width(), 4.0f);
    lanczos.SetWidth(2);
    EXPECT_EQ(lanczos.Width(), 2.0f);
    // A width of 0 or less would leave no support at all.
    lanczos.SetWidth(0);
    EXPECT_GT(lanczos.Width(), 0.0f);
    lanczos.SetWidth(-3);
    EXPECT_GT(lanczos.SupportWidth(), 0.0f);
    TSinshKernel sinsh;
    sinsh.SetWidth(-1);
    EXPECT_GT(sinsh.SupportWidth(), 0.0f);

    TAlbrechtKernel albrecht;
    albrecht.SetTerms(1);
    // Terms are held to 2..11.
    EXPECT_EQ(albrecht.Terms(), 2);
    albrecht.SetTerms(20);
    EXPECT_EQ(albrecht.Terms(), 11);

    TGaussianKernel gauss;
    gauss.SetSigma(0);
    // Zero sigma and zero coefficient reset to the defaults 1.33 and 0.5 rather than staying at 0.
    EXPECT_EQ(gauss.Sigma(), 1.33f);
    sinsh.SetCoeff(0);
    EXPECT_EQ(sinsh.Coeff(), 0.5f);
}

TEST(Kernels, AssignCopiesParameters)
{
    TCubicKernel a, b;
    a.SetCoeff(-0.75f);
    // Assign copies parameters between kernels of one class. Clone keeps the derived type along
    // with its terms and width.
    b.Assign(a);
    EXPECT_EQ(b.Coeff(), -0.75f);
    TAlbrechtKernel c;
    c.SetTerms(5);
    c.SetWidth(2);
    auto copy = c.Clone();
    auto* albrecht = dynamic_cast<TAlbrechtKernel*>(copy.get());
    ASSERT_NE(albrecht, nullptr);
    EXPECT_EQ(albrecht->Terms(), 5);
    EXPECT_EQ(albrecht->Width(), 2.0f);
}

} // namespace
} // namespace sv
