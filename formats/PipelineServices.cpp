/*
 * Holds the factories and the answers given when none is installed: a Create function calls its
 * factory if there is one, else builds the base class, whose ShowModal accepts at once. The AVI
 * getters answer from what the setters stored, so the frame limits are set before the range is
 * asked for.
 */
#include "formats/PipelineServices.h"

#include <algorithm>

#include "services/Settings.h"

namespace vell {

TFormJpegFactory FormJpegFactory;
TFormAVIFactory FormAVIFactory;
TFormWaitFactory FormWaitFactory;

std::atomic<int32_t> ScrambleCode{0};

// ---- JPEG options

void TFormJpeg::SetSourceImage(TDIBSurface* surface) {
    (void)surface;
}

int32_t TFormJpeg::GetQuality() {
    // The clamp covers the setting too: a stored 0 gives 1, a stored 150 gives 100.
    return std::clamp(FQuality > 0 ? FQuality : AppSettings.JpgQualty, 1, 100);
}

bool TFormJpeg::GetProgressive() {
    return FProgressive;
}

int32_t TFormJpeg::ShowModal() {
    return ModalResultOk;
}

// ---- AVI range

void TFormAVI::SetFirstFrame(int32_t value) {
    // A new limit also resets the selection, discarding a start chosen earlier.
    FFirst = value;
    FStart = value;
}

void TFormAVI::SetLastFrame(int32_t value) {
    FLast = value;
    FEnd = value;
}

void TFormAVI::SetFrameSource(TAviFrameDecoder decoder) {
    FDecoder = std::move(decoder);
}

void TFormAVI::SetSingleFrame(bool on) {
    FSingle = on;
}

int32_t TFormAVI::GetStartFrame() {
    return FStart;
}

int32_t TFormAVI::GetEndFrame() {
    return FSingle ? FStart : FEnd;
}

float TFormAVI::GetRateFactor() {
    // 50 percent gives 0.5, and 0 gives 0.01, so the factor is never zero.
    return static_cast<float>(std::max(1, FRatePercent)) / 100.0f;
}

int32_t TFormAVI::ShowModal() {
    return ModalResultOk;
}

// ---- factories

std::unique_ptr<TFormJpeg> CreateFormJpeg() {
    return FormJpegFactory ? FormJpegFactory() : std::make_unique<TFormJpeg>();
}

std::unique_ptr<TFormAVI> CreateFormAVI() {
    return FormAVIFactory ? FormAVIFactory() : std::make_unique<TFormAVI>();
}

std::unique_ptr<TFormWait> CreateFormWait() {
    return FormWaitFactory ? FormWaitFactory() : std::make_unique<TFormWait>();
}

// ---- identification code

bool PackScrambleCode(const std::string& text, int32_t& code) {
    if (text.size() != 4) return false;
    uint32_t packed = 0;
    // "ABCD" gives $41424344. The cast to uint8_t keeps a byte above 127 from sign-extending over
    // those already packed.
    for (char c : text)
        packed = (packed << 8) | static_cast<uint8_t>(c);
    code = static_cast<int32_t>(packed);
    return true;
}

bool SetScrambleCodeText(const std::string& argument) {
    int32_t code = 0;
    // An empty argument skips the packing and leaves code at 0.
    if (!argument.empty() && !PackScrambleCode(argument, code)) return false;
    ScrambleCode = code;
    return true;
}

} // namespace vell
