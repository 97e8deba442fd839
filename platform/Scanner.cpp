/*
 * Turns the image data of a SANE scanner into QImage pages and can run such work on a thread of
 * its own. AcquireScanPages opens the library and the device, then starts one frame after another
 * and hands its parameters and a reader over sane_read to one TScanPageBuilder, which says when a
 * page is complete. The session and the device are scoped objects under SaneLock, so an exception
 * at any step still closes the device, then the library, then frees the lock. RunScannerTask turns
 * the exceptions of its work into fields of a TScanOutcome and delivers that through the
 * receiver's event queue.
 */
#include "platform/Scanner.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace vell {

namespace {

// A line longer than any real device sends (65535 pixels x 3 samples x 2 bytes is under 400 KiB).
constexpr int64_t ScanMaxLineBytes = int64_t{8} << 20;

// ---- assembling ----

int32_t SamplesPerPixel(TScanFrameFormat format) {
    // The single colour planes (Red, Green, Blue) count as one sample, as Gray does.
    return format == TScanFrameFormat::Rgb ? 3 : 1;
}

// The 8-bit value of sample i of a line of the given depth (1 bit: 1 is black, as SANE has it for gray).
uint8_t Sample8(const uint8_t* line, int64_t i, int32_t depth, bool invertBits) {
    if (depth == 8) return line[i];
    if (depth == 16) {
        // The sample is read in the machine's own byte order and keeps its upper 8 bits: 0xABCD
        // gives 0xAB. memcpy avoids an unaligned access.
        uint16_t v;
        std::memcpy(&v, line + 2 * i, 2);
        return static_cast<uint8_t>(v >> 8);
    }
    // The leftmost pixel is the highest bit of its byte: sample 10 is bit 5 of byte 1.
    const bool set = (line[i >> 3] >> (7 - (i & 7))) & 1;
    return (set != invertBits) ? 255 : 0;
}

} // namespace

// Reads one frame to its end. True means that FPage holds a whole page; false means that a colour
// plane was stored and the next frame must be added to the same builder. The parameters are
// checked before anything is allocated or read, since they come from the device.
bool TScanPageBuilder::AddFrame(const TScanFrameParams& p, const TScanReader& read) {
    if (p.Depth != 1 && p.Depth != 8 && p.Depth != 16) throw EScanError("Unsupported sample depth");
    if (p.PixelsPerLine < 1 || p.PixelsPerLine > ScanMaxSide) throw EScanError("Page width out of range");
    if (p.Lines == 0 || p.Lines < -1 || p.Lines > ScanMaxSide) throw EScanError("Page height out of range");
    const int32_t samples = SamplesPerPixel(p.Format);
    const int64_t width = p.PixelsPerLine;
    // Rounded up to whole bytes: 2550 pixels of 1 bit need 319 bytes, 100 Rgb pixels of 16 bits
    // need 600. A longer line is accepted as padded, and the padding is dropped when the row is
    // stored.
    const int64_t needed = (width * samples * p.Depth + 7) / 8;
    if (p.BytesPerLine < needed || p.BytesPerLine > ScanMaxLineBytes)
        throw EScanError("Line length does not match the page width");

    const bool mono = p.Format == TScanFrameFormat::Gray && p.Depth == 1;
    const bool plane = p.Format != TScanFrameFormat::Gray && p.Format != TScanFrameFormat::Rgb;
    // The size of a row as stored, not as sent: 1-bit gray stays packed, everything else becomes
    // one byte a sample. A 16-bit Rgb line of 100 pixels arrives as 600 bytes and is kept as 300.
    const int64_t rowBytes = mono ? (width + 7) / 8 : width * samples;
    if (p.Lines > 0 && rowBytes * p.Lines > ScanMaxBytes) throw EScanError("Page too large");

    std::vector<uint8_t> rows;
    if (p.Lines > 0) rows.reserve(static_cast<size_t>(rowBytes * p.Lines));
    std::vector<uint8_t> line(static_cast<size_t>(p.BytesPerLine));
    int64_t lines = 0;
    size_t filled = 0;
    // Lines of -1 means that the height is unknown, so only the end of the data stops the loop.
    // With a known height the data may still end early, and the page is then as high as the lines
    // that came.
    while (p.Lines < 0 || lines < p.Lines) {
        // One read may give less than a line: of 600 bytes, 400 may come first, and the next call
        // asks for the other 200 behind them. An incomplete line at the end of the data is
        // dropped.
        const size_t got = read(line.data() + filled, line.size() - filled);
        if (got == 0) break;
        filled += std::min(got, line.size() - filled);
        if (filled < line.size()) continue;
        filled = 0;
        // A page of unknown length grows only while it stays within the limits.
        if (lines >= ScanMaxSide || static_cast<int64_t>(rows.size()) + rowBytes > ScanMaxBytes)
            throw EScanError("Page too large");
        const size_t at = rows.size();
        rows.resize(at + static_cast<size_t>(rowBytes));
        uint8_t* out = rows.data() + at;
        if (mono)
            std::memcpy(out, line.data(), static_cast<size_t>(rowBytes));
        else
            for (int64_t i = 0; i < rowBytes; ++i)
                out[i] = Sample8(line.data(), i, p.Depth, false);
        ++lines;
    }
    // Only complete lines are counted, so data shorter than one line ends here too.
    if (lines == 0) throw EScanError("The scanner sent no image data");

    if (plane) {
        const int index = p.Format == TScanFrameFormat::Red ? 0 : p.Format == TScanFrameFormat::Green ? 1 : 2;
        if (FPlanesSeen != 0 && FPlaneWidth != width) throw EScanError("Colour frames do not match");
        FPlaneWidth = static_cast<int32_t>(width);
        // The page is as high as its shortest plane: planes of 1000, 998 and 1000 lines give 998.
        FPlaneHeight = FPlanesSeen == 0 ? static_cast<int32_t>(lines)
                                        : std::min(FPlaneHeight, static_cast<int32_t>(lines));
        FPlanes[index] = std::move(rows);
        FPlanesSeen |= 1 << index;
        // 7 is the bits of all three planes (1, 2 and 4). A frame marked as the last completes the
        // page even when a plane is missing.
        if (!p.LastFrame && FPlanesSeen != 7) return false;
        QImage page(FPlaneWidth, FPlaneHeight, QImage::Format_RGB888);
        if (page.isNull()) throw std::bad_alloc();
        for (int32_t y = 0; y < FPlaneHeight; ++y) {
            uchar* out = page.scanLine(y);
            for (int32_t x = 0; x < FPlaneWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    const std::vector<uint8_t>& from = FPlanes[c];
                    const size_t at = static_cast<size_t>(y) * FPlaneWidth + x;
                    // A plane that never came is an empty vector and reads as 0, so its colour is
                    // black in the page.
                    out[3 * x + c] = at < from.size() ? from[at] : 0;
                }
        }
        FPage = std::move(page);
        for (auto& planeRows : FPlanes)
            planeRows.clear();
        // The next frame then begins a new page, with no width or height of this one held against
        // it.
        FPlanesSeen = 0;
        return true;
    }

    const QImage::Format format = mono                                ? QImage::Format_Mono
                                  : p.Format == TScanFrameFormat::Rgb ? QImage::Format_RGB888
                                                                      : QImage::Format_Indexed8;
    QImage page(static_cast<int>(width), static_cast<int>(lines), format);
    if (page.isNull()) throw std::bad_alloc();
    if (mono) {
        // A set bit is black in SANE's 1-bit gray, and Format_Mono has the same bit order, so the
        // colour table alone gives the meaning and the bytes are copied unchanged.
        page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    } else if (format == QImage::Format_Indexed8) {
        QList<QRgb> grey(256);
        for (int i = 0; i < 256; ++i)
            grey[i] = qRgb(i, i, i);
        page.setColorTable(grey);
    }
    // Copied row by row because QImage pads its scan lines to 4 bytes: a row of 319 bytes lies in
    // a scan line of 320.
    for (int64_t y = 0; y < lines; ++y)
        std::memcpy(page.scanLine(static_cast<int>(y)), rows.data() + y * rowBytes,
                    static_cast<size_t>(rowBytes));
    FPage = std::move(page);
    return true;
}

// ---- SANE ----

namespace {

// SANE's initialisation is one for the whole process, so a sane_exit in one thread would pull the
// library from under another. The lock is held for a whole listing or scan; a second caller waits
// until the first is done.
std::mutex SaneLock;

// The kinds of failure SANE's statuses stand for; any other status is Other.
constexpr std::pair<SANE_Status, TScanFailure> SaneFailures[] = {
    {SANE_STATUS_DEVICE_BUSY, TScanFailure::Busy},    {SANE_STATUS_JAMMED, TScanFailure::Jammed},
    {SANE_STATUS_NO_DOCS, TScanFailure::NoDocuments}, {SANE_STATUS_COVER_OPEN, TScanFailure::CoverOpen},
    {SANE_STATUS_IO_ERROR, TScanFailure::IOError},    {SANE_STATUS_ACCESS_DENIED, TScanFailure::AccessDenied},
    {SANE_STATUS_CANCELLED, TScanFailure::Cancelled},
};

TScanFailure FailureOf(SANE_Status status) {
    for (const auto& [known, failure] : SaneFailures)
        if (known == status) return failure;
    return TScanFailure::Other;
}

[[noreturn]] void RaiseSane(SANE_Status status, TScanFailure reason) {
    // Goes out as bad_alloc whatever the reason, so that RunScannerTask reports it as OutOfMemory
    // and not as a scanner error.
    if (status == SANE_STATUS_NO_MEM) throw std::bad_alloc();
    throw EScanError(sane_strstatus(status), reason);
}

[[noreturn]] void RaiseSane(SANE_Status status) {
    RaiseSane(status, FailureOf(status));
}

// The library from sane_init to sane_exit; the caller holds SaneLock.
struct TSaneSession {
    TSaneSession() {
        SANE_Int version = 0;
        // A throw here leaves the object unmade, so its destructor does not call sane_exit.
        if (const SANE_Status status = sane_init(&version, nullptr); status != SANE_STATUS_GOOD)
            RaiseSane(status);
    }
    ~TSaneSession() { sane_exit(); }
    TSaneSession(const TSaneSession&) = delete;
    TSaneSession& operator=(const TSaneSession&) = delete;
};

std::vector<TScanDevice> Devices() {
    const SANE_Device** list = nullptr;
    // SANE_FALSE asks for network devices as well as local ones. The list belongs to SANE and is
    // gone after sane_exit, so the strings are copied from it.
    if (const SANE_Status status = sane_get_devices(&list, SANE_FALSE); status != SANE_STATUS_GOOD)
        RaiseSane(status);
    std::vector<TScanDevice> devices;
    for (size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
        const SANE_Device& d = *list[i];
        std::string label;
        for (const char* part : {d.vendor, d.model, d.type})
            if (part != nullptr && *part != '\0') label += (label.empty() ? "" : " ") + std::string(part);
        devices.push_back({d.name != nullptr ? d.name : "", label});
    }
    return devices;
}

TScanFrameFormat FormatOf(SANE_Frame frame) {
    switch (frame) {
    case SANE_FRAME_GRAY:
        return TScanFrameFormat::Gray;
    case SANE_FRAME_RGB:
        return TScanFrameFormat::Rgb;
    case SANE_FRAME_RED:
        return TScanFrameFormat::Red;
    case SANE_FRAME_GREEN:
        return TScanFrameFormat::Green;
    case SANE_FRAME_BLUE:
        return TScanFrameFormat::Blue;
    default:
        throw EScanError("Unsupported frame format");
    }
}

// Whether the device scans from a document feeder, which gives pages until it is empty.
bool FeedsDocuments(SANE_Handle handle) {
    // Option 0 holds the number of options, so the search begins at 1; a null descriptor marks the
    // end.
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* option = sane_get_option_descriptor(handle, i);
        if (option == nullptr) return false;
        if (option->name == nullptr || std::strcmp(option->name, SANE_NAME_SCAN_SOURCE) != 0 ||
            option->type != SANE_TYPE_STRING || option->size <= 0 || !SANE_OPTION_IS_ACTIVE(option->cap))
            continue;
        // The added zero byte keeps strlen within the buffer even if the back-end fills the whole
        // size without a terminator.
        std::string value(static_cast<size_t>(option->size) + 1, '\0');
        if (sane_control_option(handle, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD)
            return false;
        value.resize(std::strlen(value.c_str()));
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // Judges the source selected now, not what the device could use: "ADF Duplex" and
        // "Automatic Document Feeder" match, "Flatbed" does not.
        return value.find("adf") != std::string::npos || value.find("feeder") != std::string::npos;
    }
}

// The device from sane_open to sane_close, cancelling whatever runs.
struct TSaneDevice {
    explicit TSaneDevice(const std::string& name) {
        // An argument the back-ends refuse is a device name none of them knows.
        if (const SANE_Status status = sane_open(name.c_str(), &Handle); status != SANE_STATUS_GOOD)
            RaiseSane(status, status == SANE_STATUS_INVAL ? TScanFailure::NotFound : FailureOf(status));
    }
    ~TSaneDevice() {
        // Ends a scan broken off by an exception, and the run of a feeder, before the handle is
        // closed.
        sane_cancel(Handle);
        sane_close(Handle);
    }
    TSaneDevice(const TSaneDevice&) = delete;
    TSaneDevice& operator=(const TSaneDevice&) = delete;
    SANE_Handle Handle = nullptr;
};

} // namespace

std::vector<TScanDevice> ListScanDevices() {
    std::lock_guard lock(SaneLock);
    TSaneSession session;
    return Devices();
}

std::vector<QImage> AcquireScanPages(const std::string& deviceName) {
    std::lock_guard lock(SaneLock);
    TSaneSession session;
    std::string name = deviceName;
    if (name.empty()) {
        const std::vector<TScanDevice> devices = Devices();
        if (devices.empty()) throw EScanError("No scanner was found", TScanFailure::NoDevice);
        name = devices.front().Name;
    }
    TSaneDevice device(name);
    const bool feeder = FeedsDocuments(device.Handle);
    std::vector<QImage> pages;
    // Made outside the loop, as it carries the colour planes from one frame to the next.
    TScanPageBuilder builder;
    const TScanReader read = [&device](uint8_t* buffer, size_t size) -> size_t {
        SANE_Int length = 0;
        const SANE_Status status =
            sane_read(device.Handle, buffer, static_cast<SANE_Int>(std::min<size_t>(size, INT_MAX)), &length);
        // AddFrame takes 0 as the end of the frame; a failure leaves through it as an exception
        // instead.
        if (status == SANE_STATUS_EOF) return 0;
        if (status != SANE_STATUS_GOOD) RaiseSane(status);
        return static_cast<size_t>(std::max<SANE_Int>(length, 0));
    };
    for (;;) {
        if (const SANE_Status status = sane_start(device.Handle); status != SANE_STATUS_GOOD) {
            // An empty feeder ends a run that has pages.
            if (!pages.empty()) break;
            RaiseSane(status);
        }
        // Asked again after each sane_start, because only then are the values those of the frame
        // about to be read, and the planes of one page are separate frames.
        SANE_Parameters sp{};
        if (const SANE_Status status = sane_get_parameters(device.Handle, &sp); status != SANE_STATUS_GOOD)
            RaiseSane(status);
        const TScanFrameParams params{FormatOf(sp.format),
                                      sp.last_frame != SANE_FALSE,
                                      sp.bytes_per_line,
                                      sp.pixels_per_line,
                                      sp.lines,
                                      sp.depth};
        if (!builder.AddFrame(params, read)) continue;
        pages.push_back(builder.Page());
        // Without a feeder another start would scan the same sheet again, without end.
        if (!feeder) break;
    }
    return pages;
}

// ---- off the interface thread ----

namespace {

// The receiver as long as it lives: cleared under the lock when it is destroyed, and the worker posts
// under the same lock, so it never posts to a receiver being destroyed.
struct TReceiverGuard {
    // Guards Receiver, which the worker and the thread destroying the receiver both touch.
    std::mutex Lock;
    QObject* Receiver = nullptr;
};

} // namespace

void RunScannerTask(QObject* receiver, std::function<void(TScanOutcome&)> work,
                    std::function<void(TScanOutcome&)> done) {
    // Shared by the connection and the worker, so it outlives the receiver when a scan is still
    // running.
    auto guard = std::make_shared<TReceiverGuard>();
    guard->Receiver = receiver;
    // The direct connection runs inside the receiver's destructor and waits there for a post under
    // way; a queued call would come too late.
    QObject::connect(
        receiver, &QObject::destroyed, receiver,
        [guard] {
            std::lock_guard lock(guard->Lock);
            guard->Receiver = nullptr;
        },
        Qt::DirectConnection);
    // Detached, so that nobody waits for a slow scan. When the receiver goes first, work still
    // runs to its end and only done is dropped.
    std::thread([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<TScanOutcome>();
        // An exception that left the thread's function would end the program. bad_alloc is caught
        // ahead of std::exception, its base, which would otherwise take it.
        try {
            work(*outcome);
        } catch (const std::bad_alloc&) {
            outcome->OutOfMemory = true;
        } catch (const EScanError& e) {
            outcome->Error = e.what();
            outcome->Reason = e.Reason;
            if (outcome->Error.empty()) outcome->Error = "Scanner error";
        } catch (const std::exception& e) {
            outcome->Error = e.what();
            if (outcome->Error.empty()) outcome->Error = "Scanner error";
        }
        // Held until the call is queued, so the receiver cannot go between the check and the post.
        // If it goes afterwards, Qt discards the queued call.
        std::lock_guard lock(guard->Lock);
        if (guard->Receiver == nullptr) return;
        QMetaObject::invokeMethod(
            guard->Receiver, [outcome, done = std::move(done)] { done(*outcome); }, Qt::QueuedConnection);
    }).detach();
}

} // namespace vell
