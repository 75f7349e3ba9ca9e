// xwdwic_bench - the time and memory of a whole decode through WIC, as a
// program makes one: CreateDecoderFromFilename, the frame, CopyPixels of
// every row into the program's buffer, everything released. Start-up
// (COM, the imaging factory, loading the codec) is taken by a first decode
// of a small file and left out of the times.
//
//   xwdwic_bench SMALL.xwd FILE.xwd [RUNS]
//
// Prints the fastest and the middle run in milliseconds (after one untimed
// decode of FILE that makes the program's buffer), and the process's peak
// private bytes beyond that buffer.
#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

IWICImagingFactory* factory = nullptr;
double openedAt = 0;  // when the last decode had its frame, before CopyPixels

double now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return 1000.0 * static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One decode into `pixels`; the bytes of a row in *stride.
HRESULT decode(const wchar_t* name, std::vector<BYTE>* pixels) {
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    HRESULT status =
        factory->CreateDecoderFromFilename(name, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder);
    if (SUCCEEDED(status)) status = decoder->GetFrame(0, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(status)) status = frame->GetSize(&width, &height);
    openedAt = now();
    const UINT stride = width * 3;  // 24bppBGR, the format of deep pictures
    if (SUCCEEDED(status)) {
        pixels->resize(static_cast<size_t>(stride) * height);  // the program's buffer, made once
        status = frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels->size()), pixels->data());
    }
    if (frame) frame->Release();
    if (decoder) decoder->Release();
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: xwdwic_bench SMALL.xwd FILE.xwd [RUNS]\n");
        return 2;
    }
    const int runs = argc > 3 ? _wtoi(argv[3]) : 5;
    HRESULT status = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(status))
        status = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    std::vector<BYTE> pixels;
    if (SUCCEEDED(status)) status = decode(argv[1], &pixels);  // start-up
    PROCESS_MEMORY_COUNTERS before = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
    std::vector<double> times, opening;
    // The program's buffer is made by a first, untimed decode of the file
    // (a program allocates its picture however it likes).
    if (SUCCEEDED(status)) status = decode(argv[2], &pixels);
    for (int i = 0; i < runs && SUCCEEDED(status); ++i) {
        const double start = now();
        status = decode(argv[2], &pixels);
        times.push_back(now() - start);
        opening.push_back(openedAt - start);
    }
    if (FAILED(status)) {
        std::printf("decode failed: 0x%08lx\n", static_cast<unsigned long>(status));
        return 1;
    }
    PROCESS_MEMORY_COUNTERS after = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
    std::sort(times.begin(), times.end());
    std::sort(opening.begin(), opening.end());
    const double picture = static_cast<double>(pixels.size()) / (1 << 20);
    std::printf("open (the decoder, the stream's bytes kept, the probe): median %.1f ms\n", opening[opening.size() / 2]);
    std::printf("decode: fastest %.1f ms, median %.1f ms of %d; picture %.1f MiB; peak private bytes %.1f MiB "
                "(%.1f MiB before the runs), %.1f MiB beyond the program's buffer of the picture\n",
                times.front(), times[times.size() / 2], runs, picture, after.PeakPagefileUsage / 1048576.0,
                before.PeakPagefileUsage / 1048576.0, after.PeakPagefileUsage / 1048576.0 - picture);
    factory->Release();
    CoUninitialize();
    return 0;
}
