#pragma once
// The C interface image plug-ins export, with its packed structures. Plug-ins include this header
// too; it depends on nothing but the C standard headers.
//
// GetPicture hands back two blocks allocated with malloc: a bitmap info (a 40-byte header and its
// colour table or masks) and the pixel rows (bottom-up, each padded to 4 bytes). The host releases
// both with free.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
// The bitmap info header at the start of the info block.
typedef struct {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} TSusieBitmapInfoHeader;

// What GetPictureInfo reports.
typedef struct {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    uint16_t x_density;
    uint16_t y_density;
    int16_t colorDepth;
    void* hInfo;
} TSusiePictureInfo;
#pragma pack(pop)

// Called by the plug-in while it decodes; a non-zero result asks it to stop.
typedef int (*TSusieProgressCallback)(int num, int denom, intptr_t data);

// infoNo 0: the API version ("00IN" for image import), 1: a description, 2k: the mask of format k,
// 2k + 1: its name. Returns the length written, 0 when infoNo has no text.
typedef int (*TSusieGetPluginInfo)(int infoNo, char* buf, int bufLen);
// head: the first 2048 bytes of the file (zero past its end). Non-zero when the plug-in reads it.
typedef int (*TSusieIsSupported)(const char* fileName, const void* head);
// flag 0: buf is a file name and len an offset into it; flag 1: buf is the data and len its size.
typedef int (*TSusieGetPictureInfo)(const char* buf, intptr_t len, unsigned int flag,
                                    TSusiePictureInfo* info);
// 0 on success, with *info and *bits set to blocks the caller frees.
typedef int (*TSusieGetPicture)(const char* buf, intptr_t len, unsigned int flag, void** info, void** bits,
                                TSusieProgressCallback progress, intptr_t data);

#ifdef __cplusplus
}
#endif
