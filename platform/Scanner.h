#pragma once
// Scanners through SANE: the devices the configured back-ends find, and pages acquired from one.
//
// Every call here blocks (enumerating the back-ends can take seconds even when they find nothing),
// so the interface thread never makes them itself: RunScannerTask runs one on a thread of its own and
// hands the outcome back on the receiver's thread. Calls into SANE are serialised by one lock, and
// each opens and closes the library, so a changed SANE_CONFIG_DIR is read at the next call.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/Exceptions.h"

class QObject;

namespace vell {

// Why a scanner could not be used, for the user's words (the interface names each in its language).
enum class TScanFailure {
    // Anything else; what() holds SANE's own reason.
    Other,
    // No back-end found a device.
    NoDevice,
    // The device chosen is not there (unplugged, or its back-end gone).
    NotFound,
    Busy,
    Jammed,
    NoDocuments,
    CoverOpen,
    IOError,
    AccessDenied,
    Cancelled,
    // The device sent a page this program cannot take (size, depth or frames).
    BadPage,
};

// SANE could not list, open or read a device; what() is SANE's own reason, Reason the kind.
class EScanError : public EVellError {
public:
    explicit EScanError(const std::string& message, TScanFailure reason = TScanFailure::BadPage)
        : EVellError(message), Reason(reason) {}
    TScanFailure Reason;
};

struct TScanDevice {
    // What sane_open takes, e.g. "test:0".
    std::string Name;
    // Vendor, model and type, for the user.
    std::string Label;
};

// Every device the configured back-ends find.
std::vector<TScanDevice> ListScanDevices();

// Acquires from device (empty: the first one found) every page it gives: one from a flatbed, from a
// document feeder every page until it is empty. Raises EScanError when nothing could be acquired.
std::vector<QImage> AcquireScanPages(const std::string& device);

// ---- assembling a page from the frames a device sends ----
// A page is outside input: its sizes come from the device. Sides above ScanMaxSide or more than
// ScanMaxBytes of pixels are refused before anything is allocated; a page of unknown length grows
// only up to those limits.
constexpr int32_t ScanMaxSide = 65535;
constexpr int64_t ScanMaxBytes = int64_t{1} << 30;

enum class TScanFrameFormat { Gray, Rgb, Red, Green, Blue };

// The parameters of one frame (SANE_Parameters in our terms).
struct TScanFrameParams {
    TScanFrameFormat Format = TScanFrameFormat::Gray;
    bool LastFrame = true;
    int32_t BytesPerLine = 0;
    int32_t PixelsPerLine = 0;
    // -1: unknown until the data ends.
    int32_t Lines = 0;
    // 1, 8 or 16.
    int32_t Depth = 8;
};

// Reads up to size bytes into buffer; returns the count read, 0 at the end of the frame.
using TScanReader = std::function<size_t(uint8_t* buffer, size_t size)>;

// Builds pages frame by frame: a gray or colour frame is a page of its own; red, green and blue
// frames of one page are joined. Raises EScanError for sizes out of the limits or frames that do
// not match.
class TScanPageBuilder {
public:
    // Reads one frame through read; true when it completed a page (then Page() holds it).
    bool AddFrame(const TScanFrameParams& params, const TScanReader& read);
    // Gray 1 bit: Format_Mono (1 black); gray: Format_Indexed8 with a grey ramp; colour: Format_RGB888.
    const QImage& Page() const { return FPage; }

private:
    QImage FPage;
    // The planes of a three-pass page gathered so far, 8 bits per sample.
    std::vector<uint8_t> FPlanes[3];
    int32_t FPlaneWidth = 0;
    int32_t FPlaneHeight = 0;
    int32_t FPlanesSeen = 0;
};

// ---- running a call off the interface thread ----
// What a task found: devices, pages, or the error that stopped it.
struct TScanOutcome {
    std::vector<TScanDevice> Devices;
    std::vector<QImage> Pages;
    // Empty when the task succeeded; SANE's reason otherwise (empty with OutOfMemory).
    std::string Error;
    // The kind of failure when Error is set.
    TScanFailure Reason = TScanFailure::Other;
    bool OutOfMemory = false;
    bool Failed() const { return OutOfMemory || !Error.empty(); }
};

// Runs work on a thread of its own (an exception it raises becomes Error or OutOfMemory) and then done
// on receiver's thread, as a posted call. When receiver is destroyed first, done never runs.
void RunScannerTask(QObject* receiver, std::function<void(TScanOutcome&)> work,
                    std::function<void(TScanOutcome&)> done);

} // namespace vell
