#pragma once
// The effect kernels and the random seeds of the noise effect. The effects themselves are members of
// TDIBSurface (raster/DIBSurfaceEffects.inc).
#include <array>
#include <cstdint>
#include <functional>

namespace vell {

// 25 weights, the divisor, the bias. Weight r * 5 + c applies to the pixel r - 2 columns to the right
// and c - 2 rows below the target, so each group of five consecutive weights is one column of the
// neighbourhood, top to bottom.
using TConvolutionKernel = std::array<int32_t, 27>;

extern const TConvolutionKernel KernelBlur;
extern const TConvolutionKernel KernelBlurMore;
extern const TConvolutionKernel KernelEmboss;
extern const TConvolutionKernel KernelEmbossMore;
extern const TConvolutionKernel KernelFindEdges;
extern const TConvolutionKernel KernelFindEdges2;
extern const TConvolutionKernel KernelSharpen;
extern const TConvolutionKernel KernelSharpenMore;

// A progress bar as the effects drive it: the position and its maximum.
using TEffectProgressEvent = std::function<void(int32_t position, int32_t maximum)>;

// A fresh seed from the process's random generator (seeded once from the system).
uint32_t RandomEffectSeed();

} // namespace vell
