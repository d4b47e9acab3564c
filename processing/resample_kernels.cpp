#include "processing/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace quodra::resample {

namespace {

double TriangleKernel(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}

double HermiteKernel(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
}

double BellKernel(double x) {
  const double a = std::fabs(x);
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
  return 0.0;
}

double BSplineKernel(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return a * a * a / 2.0 - a * a + 2.0 / 3.0;
  if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
  return 0.0;
}

double Sinc(double t) {
  if (t == 0.0) return 1.0;
  const double pt = std::numbers::pi * t;
  return std::sin(pt) / pt;
}

double Lanczos3Kernel(double x) {
  return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

double MitchellKernel(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
  if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
  return 0.0;
}

// Not symmetric on purpose: a centre exactly half-way between two samples takes the left one.
double NearestKernel(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }

// The runs of one axis stay below this many weights (2 bytes each); beyond it the picture
// is shrunk by a factor no photograph needs, and refusing beats exhausting memory.
constexpr double kMaxWeights = double(int64_t(1) << 28);

}  // namespace

Kernel KernelFor(TResampleFilter filter) {
  switch (filter) {
    case rfHermite:
      return {1.0, HermiteKernel};
    case rfBell:
      return {1.5, BellKernel};
    case rfBSpline:
      return {2.0, BSplineKernel};
    case rfLanczos3:
      return {3.0, Lanczos3Kernel};
    case rfMitchell:
    case rfBicubic:
    case rfWICCubic:
      return {2.0, MitchellKernel};
    case rfNearest:
    case rfNone:
    case rfWICNearestNeighbor:
      return {1.0, NearestKernel};
    case rfTriangle:
    case rfLinear:
    case rfFastLinear:
    case rfBilinear:
    case rfWICLinear:
    case rfWICFant:
    case rfProjectBW:
    case rfProjectWB:
    default:
      return {1.0, TriangleKernel};
  }
}

AxisWeights BuildAxisWeights(int32_t srcLen, int32_t dstLen, const Kernel& kernel) {
  AxisWeights aw;
  aw.srcLen = srcLen;
  aw.dstLen = dstLen;
  if (srcLen < 1 || dstLen < 1) return aw;

  // First and last samples of source and destination coincide, unless one side is a single
  // sample and there is no spacing to match.
  const double scale = (srcLen == 1 || dstLen == 1) ? double(dstLen) / double(srcLen)
                                                    : double(dstLen - 1) / double(srcLen - 1);
  const bool enlarging = scale >= 1.0;
  const double halfWidth = enlarging ? kernel.support : kernel.support / scale;
  const double perList = std::ceil(2.0 * halfWidth) + 2.0 + kWeightPad;
  if (perList * double(dstLen) > kMaxWeights) throw std::bad_alloc();

  aw.first.resize(size_t(dstLen));
  aw.count.resize(size_t(dstLen));
  aw.offset.resize(size_t(dstLen));
  aw.total.resize(size_t(dstLen));
  aw.absSum.resize(size_t(dstLen));
  aw.weights.reserve(size_t(dstLen) * size_t(std::min(perList, 64.0)));

  std::vector<int16_t> run;
  int64_t minIndex = 0;
  int64_t maxIndex = srcLen - 1;
  bool identity = srcLen == dstLen;
  for (int32_t i = 0; i < dstLen; ++i) {
    const double c = i / scale;
    const int64_t lo = int64_t(std::floor(c - halfWidth));
    const int64_t hi = int64_t(std::ceil(c + halfWidth));
    run.clear();
    for (int64_t j = lo; j <= hi; ++j) {
      const double d = c - double(j);
      const double w = enlarging ? kernel.weight(d) * 256.0 : kernel.weight(d * scale) * 256.0 * scale;
      run.push_back(int16_t(IERound(w)));
    }
    // Past a shrink of a few hundred times every scaled weight rounds to 0 and the column
    // would come out black; the weights without the scale factor keep the same proportions.
    if (!enlarging && std::all_of(run.begin(), run.end(), [](int16_t w) { return w == 0; })) {
      run.clear();
      for (int64_t j = lo; j <= hi; ++j) run.push_back(int16_t(IERound(kernel.weight((c - double(j)) * scale) * 256.0)));
    }
    size_t a = 0, b = run.size();
    while (a < b && run[a] == 0) ++a;
    while (b > a && run[b - 1] == 0) --b;

    int64_t total = 0, absSum = 0;
    for (size_t k = a; k < b; ++k) {
      total += run[k];
      absSum += run[k] < 0 ? -run[k] : run[k];
    }
    const int64_t first = a < b ? lo + int64_t(a) : 0;
    const int32_t count = int32_t(b - a);
    aw.first[size_t(i)] = int32_t(first);
    aw.count[size_t(i)] = count;
    aw.offset[size_t(i)] = int64_t(aw.weights.size());
    aw.total[size_t(i)] = total == 0 ? 256 : int32_t(total);
    aw.absSum[size_t(i)] = int32_t(absSum);
    aw.weights.insert(aw.weights.end(), run.begin() + ptrdiff_t(a), run.begin() + ptrdiff_t(b));
    const size_t padded = (size_t(count) + kWeightPad - 1) / kWeightPad * kWeightPad;
    aw.weights.resize(aw.weights.size() + padded - size_t(count), 0);
    if (count > 0) {
      minIndex = std::min(minIndex, first);
      maxIndex = std::max(maxIndex, first + count - 1);
    }
    identity = identity && count == 1 && first == i;
  }
  aw.minIndex = int32_t(minIndex);
  aw.maxIndex = int32_t(maxIndex);
  aw.identity = identity;
  return aw;
}

}  // namespace quodra::resample
