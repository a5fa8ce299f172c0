// TANUCrossCheck: renders, saves and loads through a built TANU.vst3 exactly as a host does, writing
// what came out to files, so that two builds of the bundle (the Linux one and the Windows one under
// Wine) can be compared byte for byte. Built from the same source for both; release/test-windows.sh
// runs it and compares.
//
//   TANUCrossCheck render BUNDLE RATE BLOCK SETTING OUT.f32   the noise signal through SETTING
//   TANUCrossCheck save BUNDLE SETTING OUT.vststate           the component's state after SETTING
//   TANUCrossCheck load BUNDLE IN.vststate OUT.vststate       a saved state opened as a project is:
//                                                             prints the values the controller shows
//                                                             (normalised, and in dB)
//                                                             and writes the state saved again
//   TANUCrossCheck editor BUNDLE CYCLES OUT.bmp               Windows only: opens the editor in a
//                                                             window CYCLES times; each time it
//                                                             waits for it to draw, drags the first
//                                                             knob up and closes it; the first
//                                                             picture goes to OUT.bmp
//   TANUCrossCheck careless BUNDLE                            a careless host: a connected,
//                                                             processing instance let go with no
//                                                             shutdown call, then the module unloaded
//                                                             at once; exits 0 if the process lives on
//   TANUCrossCheck proper BUNDLE                              Windows only: the full shutdown and
//                                                             unload; exits 0 if the module left
//   TANUCrossCheck realtime BUNDLE                            Windows only: counts the module's heap,
//                                                             lock and wait calls made on the calling
//                                                             thread inside 2,000 process() calls with
//                                                             automation; exits 0 if there are none
// SETTING is one of flat, low9, all, bypassed.

#include "CarelessShutdown.h"
#include "Parameters.h"
#include "Vst3Host.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

#include <chrono>
#include <thread>

#ifdef _WIN32
 #include <atomic>
 #include <windows.h>
#endif

using namespace tanu::host;
namespace support = tanu::support;

namespace
{
struct Setting
{
    std::array<float, 4> dB;
    bool bypassed;
};

const std::map<std::string, Setting> settings {
    { "flat", { { 0.0f, 0.0f, 0.0f, 0.0f }, false } },
    { "low9", { { 9.0f, 0.0f, 0.0f, 0.0f }, false } },
    { "all", { { 9.0f, -4.5f, 3.0f, -9.0f }, false } },
    { "bypassed", { { 9.0f, -4.5f, 3.0f, -9.0f }, true } },
};

int usage()
{
    std::cerr << "usage: TANUCrossCheck render BUNDLE RATE BLOCK SETTING OUT.f32\n"
                 "       TANUCrossCheck save BUNDLE SETTING OUT.vststate\n"
                 "       TANUCrossCheck load BUNDLE IN.vststate OUT.vststate\n";
    return 2;
}

const Setting* findSetting (const std::string& name)
{
    const auto it = settings.find (name);

    if (it == settings.end())
    {
        std::cerr << "unknown setting " << name << " (flat, low9, all, bypassed)\n";
        return nullptr;
    }

    return &it->second;
}

void addChanges (ParameterChanges& changes, const Setting& setting)
{
    for (size_t i = 0; i < support::gainParameters.size(); ++i)
        changes.set (support::gainParameters[i].vst3ID, support::normalised (setting.dB[i]));

    changes.set (support::bypassVst3ID, setting.bypassed ? 1.0 : 0.0);
}

bool writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary);
    out.write (static_cast<const char*> (data), static_cast<std::streamsize> (size));
    return static_cast<bool> (out);
}

Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

std::unique_ptr<PluginInstance> makeInstance (Vst3Module& module)
{
    if (! module.isLoaded())
    {
        std::cerr << "cannot load the bundle: " << module.getError() << "\n";
        return nullptr;
    }

    return module.createInstance();
}

// The channels interleaved, as 32-bit floats in the machine's (little-endian) order.
int render (Vst3Module& module, double rate, int32 block, const Setting& setting, const std::string& out)
{
    auto instance = makeInstance (module);

    if (instance == nullptr)
        return 1;

    // Half a second and a piece, so that the last block is a short one.
    const auto length = static_cast<int> (rate / 2) + 37;
    const auto input = makeNoiseSignal (2, length, 7);
    Signal output;
    {
        Processing processing (*instance, rate, block, 2);

        if (! processing.isRunning())
            return 1;

        ParameterChanges changes;
        addChanges (changes, setting);
        output = processing.run (input, block, &changes);
    }

    if (output.size() != 2)
        return 1;

    std::vector<float> interleaved;
    interleaved.reserve (static_cast<size_t> (length) * 2);

    for (int i = 0; i < length; ++i)
        for (const auto& channel : output)
            interleaved.push_back (channel[static_cast<size_t> (i)]);

    return writeFile (out, interleaved.data(), interleaved.size() * sizeof (float)) ? 0 : 1;
}

int save (Vst3Module& module, const Setting& setting, const std::string& out)
{
    auto instance = makeInstance (module);

    if (instance == nullptr)
        return 1;

    {
        // The values arrive as a host's automation does, with a block.
        Processing processing (*instance, 48000.0, 512, 2);
        ParameterChanges changes;
        addChanges (changes, setting);

        if (! processing.isRunning() || processing.run (makeNoiseSignal (2, 512), 512, &changes).empty())
            return 1;
    }

    const auto state = getState (*instance->component);
    return ! state.empty() && writeFile (out, state.data(), state.size()) ? 0 : 1;
}

int load (Vst3Module& module, const std::string& in, const std::string& out)
{
    auto instance = makeInstance (module);

    if (instance == nullptr)
        return 1;

    const auto saved = readFile (in);

    if (saved.empty() || ! restoreSavedState (*instance, saved))
    {
        std::cerr << "the plug-in refused " << in << "\n";
        return 1;
    }

    for (const auto& parameter : support::gainParameters)
    {
        const auto value = instance->controller->getParamNormalized (parameter.vst3ID);
        std::printf ("%s %.17g (%.4f dB)\n", parameter.id, value,
                     support::minGainDb + value * (support::maxGainDb - support::minGainDb));
    }

    std::printf ("bypass %.9g\n", instance->controller->getParamNormalized (support::bypassVst3ID));

    const auto again = getState (*instance->component);
    return ! again.empty() && writeFile (out, again.data(), again.size()) ? 0 : 1;
}
#ifdef _WIN32
// Runs the window's messages for a while, as a host's message loop does.
void runMessages (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;

    while (std::chrono::steady_clock::now() < end)
    {
        MSG message;

        while (PeekMessageW (&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&message);
            DispatchMessageW (&message);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// The window's client area as a 24-bit bottom-up BMP.
bool writeWindowPicture (HWND window, int width, int height, const std::string& path)
{
    const auto windowDC = GetDC (window);
    const auto memoryDC = CreateCompatibleDC (windowDC);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const auto bitmap = CreateDIBSection (windowDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const auto old = SelectObject (memoryDC, bitmap);
    const auto copied = BitBlt (memoryDC, 0, 0, width, height, windowDC, 0, 0, SRCCOPY);
    GdiFlush();

    const auto rowBytes = static_cast<uint32_t> (((width * 3) + 3) & ~3);
    const auto imageBytes = rowBytes * static_cast<uint32_t> (height);
    BITMAPFILEHEADER file {};
    file.bfType = 0x4d42;
    file.bfOffBits = sizeof (BITMAPFILEHEADER) + sizeof (BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageBytes;

    std::ofstream out (path, std::ios::binary);
    out.write (reinterpret_cast<const char*> (&file), sizeof (file));
    out.write (reinterpret_cast<const char*> (&info.bmiHeader), sizeof (BITMAPINFOHEADER));
    out.write (static_cast<const char*> (bits), imageBytes);

    SelectObject (memoryDC, old);
    DeleteObject (bitmap);
    DeleteDC (memoryDC);
    ReleaseDC (window, windowDC);
    return copied && static_cast<bool> (out);
}

// A drag with the mouse as a person makes it, through the system's input queue.
void dragUp (HWND window, POINT from, int pixels)
{
    ClientToScreen (window, &from);
    SetCursorPos (from.x, from.y);
    runMessages (std::chrono::milliseconds (50));
    mouse_event (MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    runMessages (std::chrono::milliseconds (50));

    for (int step = 1; step <= 10; ++step)
    {
        SetCursorPos (from.x, from.y - pixels * step / 10);
        mouse_event (MOUSEEVENTF_MOVE, 0, 0, 0, 0);
        runMessages (std::chrono::milliseconds (20));
    }

    mouse_event (MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
    runMessages (std::chrono::milliseconds (100));
}

// What the cycle is doing, for the watchdog to name if it stops there.
std::atomic<int> currentCycle { 0 };
std::atomic<const char*> currentStep { "starting" };

int editorCycles (Vst3Module& module, int cycles, const std::string& picture)
{
    // A close that never returns is the fault this looks for: the watchdog ends the process with
    // the step it hung in.
    std::thread ([]
                 {
                     int lastCycle = -1;
                     const char* lastStep = nullptr;
                     auto since = std::chrono::steady_clock::now();

                     for (;;)
                     {
                         std::this_thread::sleep_for (std::chrono::milliseconds (200));

                         if (currentCycle != lastCycle || currentStep != lastStep)
                         {
                             lastCycle = currentCycle;
                             lastStep = currentStep;
                             since = std::chrono::steady_clock::now();
                         }
                         else if (std::chrono::steady_clock::now() - since > std::chrono::seconds (30))
                         {
                             std::printf ("hung for 30 s in cycle %d at: %s\n", lastCycle, lastStep);
                             std::fflush (stdout);
                             TerminateProcess (GetCurrentProcess(), 3);
                         }
                     } })
        .detach();

    const auto lowShelf = support::gainParameters[0].vst3ID;

    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        currentCycle = cycle;
        auto instance = makeInstance (module);

        if (instance == nullptr)
            return 1;

        currentStep = "createView";
        auto view = createEditorView (*instance);

        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
        {
            std::printf ("cycle %d: no HWND editor view\n", cycle);
            return 1;
        }

        ViewRect size;
        view->getSize (&size);
        const auto width = size.getWidth(), height = size.getHeight();
        RECT frameRect { 0, 0, width, height };
        AdjustWindowRect (&frameRect, WS_OVERLAPPEDWINDOW, FALSE);
        const auto window = CreateWindowExW (0, L"STATIC", L"TANU", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN,
                                             0, 0, frameRect.right - frameRect.left, frameRect.bottom - frameRect.top,
                                             nullptr, nullptr, GetModuleHandleW (nullptr), nullptr);
        PlugFrame frame;
        view->setFrame (&frame);
        currentStep = "attached";

        if (view->attached (window, kPlatformTypeHWND) != kResultOk)
        {
            std::printf ("cycle %d: attached failed\n", cycle);
            return 1;
        }

        currentStep = "drawing";
        runMessages (std::chrono::milliseconds (cycle == 1 ? 1500 : 300));

        if (cycle == 1 && ! writeWindowPicture (window, width, height, picture))
        {
            std::printf ("cannot take the editor's picture\n");
            return 1;
        }

        currentStep = "knob drag";
        const auto before = instance->controller->getParamNormalized (lowShelf);
        // The first knob: 120 pixels square, a fifth of what the four leave free from the left.
        const auto knobSize = 120;
        const auto gap = (width - 4 * knobSize) / 5;
        dragUp (window, { gap + knobSize / 2, height / 2 }, 60);
        const auto after = instance->controller->getParamNormalized (lowShelf);

        if (! (after > before))
        {
            std::printf ("cycle %d: the drag left the low shelf at %.6f (was %.6f)\n", cycle, after, before);
            return 1;
        }

        currentStep = "removed";
        view->removed();
        view->setFrame (nullptr);
        currentStep = "release view";
        view = nullptr;
        currentStep = "DestroyWindow";
        DestroyWindow (window);
        runMessages (std::chrono::milliseconds (50));
        currentStep = "release instance";
        instance = nullptr;
        std::printf ("cycle %d: drew, the drag moved the low shelf from %.4f to %.4f, closed\n", cycle, before, after);
        std::fflush (stdout);
    }

    currentStep = "done";
    return 0;
}
#endif
// The trial that prompted this saw an access violation here: the module freed while the
// framework's threads of the instance it still held ran on in it.
int carelessUnload (const std::string& bundle)
{
    Vst3Module module (bundle);
    auto instance = makeInstance (module);

    if (instance == nullptr)
        return 1;

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    instance->processor->setupProcessing (setup);
    instance->component->setActive (true);
    instance->processor->setProcessing (true);
    {
        std::vector<float> left (512), right (512);
        float* channels[] { left.data(), right.data() };
        auto inputs = busOf (2, channels);
        auto outputs = busOf (2, channels);
        auto data = realtimeBlock (inputs, outputs, 512, nullptr, nullptr, nullptr);
        instance->processor->process (data);
    }

    IPtr<IPlugView> view;
    bool viewAttached = false;
    careless::Ending ending; // no shutdown call; references dropped in the default order
    std::printf ("letting go without shutdown\n");
    std::fflush (stdout);
    careless::letGo (ending, { instance->component, instance->processor, instance->controller, view,
                               viewAttached, instance->connected });
    // The host forgets the connection it never undid.
    instance->connected = false;
    instance.reset();
    std::printf ("unloading the module\n");
    std::fflush (stdout);
    module.unload();
    // Whatever the module left running gets its time to fault.
    std::this_thread::sleep_for (std::chrono::seconds (2));
    std::printf ("let go without shutdown, unloaded, still running\n");
    return 0;
}

#ifdef _WIN32
// The module's calls into the C runtime's heap and the system's heap, locks, waits and sleeps, seen
// by replacing their entries in its import table (the runtimes are linked into the module, so
// operator new, std::mutex and winpthread all end in these imports). Only calls on a thread that is
// counting are counted.
namespace hook
{
thread_local bool counting = false;
std::map<std::string, int> counts, countsWithAutomation;
// Where in the module each call came from, for addr2line on its debug file.
std::map<std::string, std::set<void*>> callers;

struct Entry
{
    const char* name;
    void* replacement;
    void* original;
    bool isLock;
};

// free (nullptr) and its kind touch no heap: they are not counted, as the Linux heap hook does not.
template <typename... Args>
bool releasesNothing (const char* name, Args... args)
{
    if constexpr (sizeof...(Args) >= 1)
    {
        const auto first = std::get<0> (std::make_tuple (args...));

        if constexpr (std::is_pointer_v<decltype (first)>)
            return first == nullptr && (std::strcmp (name, "free") == 0 || std::strcmp (name, "_aligned_free") == 0);
    }

    return false;
}

std::array<Entry, 22> entries {};

template <size_t index, typename Function>
struct Counter;

// On x64 the Windows calling conventions are one, so one form covers the runtime's and the system's.
template <size_t index, typename Result, typename... Args>
struct Counter<index, Result (*) (Args...)>
{
    static Result call (Args... args)
    {
        if (counting && ! releasesNothing (entries[index].name, args...))
        {
            counting = false; // the map's own allocation is not the module's
            ++counts[entries[index].name];
            callers[entries[index].name].insert (__builtin_return_address (0));
            counting = true;
        }

        return reinterpret_cast<Result (*) (Args...)> (entries[index].original) (args...);
    }
};

template <size_t index, typename Function>
void add (const char* name, Function)
{
    entries[index] = { name, reinterpret_cast<void*> (&Counter<index, Function>::call), nullptr, index >= 9 };
}

void prepareEntries()
{
    add<0> ("malloc", &malloc);
    add<1> ("calloc", &calloc);
    add<2> ("realloc", &realloc);
    add<3> ("free", &free);
    add<4> ("_aligned_malloc", &_aligned_malloc);
    add<5> ("_aligned_free", &_aligned_free);
    add<6> ("HeapAlloc", &HeapAlloc);
    add<7> ("HeapReAlloc", &HeapReAlloc);
    add<8> ("HeapFree", &HeapFree);
    add<9> ("EnterCriticalSection", &EnterCriticalSection);
    add<10> ("TryEnterCriticalSection", &TryEnterCriticalSection);
    add<11> ("AcquireSRWLockExclusive", &AcquireSRWLockExclusive);
    add<12> ("AcquireSRWLockShared", &AcquireSRWLockShared);
    add<13> ("WaitForSingleObject", &WaitForSingleObject);
    add<14> ("WaitForSingleObjectEx", &WaitForSingleObjectEx);
    add<15> ("WaitForMultipleObjects", &WaitForMultipleObjects);
    add<16> ("Sleep", &Sleep);
    add<17> ("SleepEx", &SleepEx);
    add<18> ("SleepConditionVariableCS", &SleepConditionVariableCS);
    add<19> ("SleepConditionVariableSRW", &SleepConditionVariableSRW);
    add<20> ("VirtualAlloc", &VirtualAlloc);
    add<21> ("LocalAlloc", &LocalAlloc);
}

// Replaces the module's import table entries of the functions above; returns how many it replaced.
int install (HMODULE module)
{
    prepareEntries();
    const auto base = reinterpret_cast<const uint8_t*> (module);
    const auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    const auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*> (base + dos->e_lfanew);
    const auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int replaced = 0;

    for (auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + directory.VirtualAddress);
         descriptor->Name != 0;
         ++descriptor)
    {
        auto names = reinterpret_cast<const IMAGE_THUNK_DATA64*> (base + descriptor->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA64*> (const_cast<uint8_t*> (base) + descriptor->FirstThunk);

        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG64) != 0)
                continue;

            const auto byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData);

            for (auto& entry : entries)
            {
                if (std::strcmp (reinterpret_cast<const char*> (byName->Name), entry.name) != 0)
                    continue;

                DWORD oldProtection = 0;
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), PAGE_READWRITE, &oldProtection);
                entry.original = reinterpret_cast<void*> (slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONGLONG> (entry.replacement);
                VirtualProtect (&slots->u1.Function, sizeof (slots->u1.Function), oldProtection, &oldProtection);
                ++replaced;
            }
        }
    }

    return replaced;
}

// The counted calls of one kind: the heap's, or the locks', waits' and sleeps'.
int total (bool locks)
{
    int sum = 0;

    for (const auto& entry : entries)
        if (entry.isLock == locks && counts.count (entry.name) != 0)
            sum += counts[entry.name];

    return sum;
}
} // namespace hook

int realtime (const std::string& bundle)
{
    Vst3Module module (bundle);
    auto instance = makeInstance (module);

    if (instance == nullptr)
        return 1;

    const auto handle = GetModuleHandleW (std::filesystem::path (module.getBinaryPath()).wstring().c_str());
    std::printf ("import table entries replaced: %d\n", hook::install (handle));

    // The control: saving the state allocates, so the hook must see it.
    hook::counting = true;
    const auto state = getState (*instance->component);
    hook::counting = false;
    const auto controlCalls = hook::total (false);
    std::printf ("control, getState: %d counted calls\n", controlCalls);
    hook::counts.clear();
    hook::callers.clear();

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    instance->processor->setupProcessing (setup);
    instance->component->setActive (true);
    instance->processor->setProcessing (true);

    const auto input = makeNoiseSignal (2, 512, 3);
    std::vector<float> inLeft (input[0]), inRight (input[1]), outLeft (512), outRight (512);
    float* inputs[] { inLeft.data(), inRight.data() };
    float* outputs[] { outLeft.data(), outRight.data() };
    auto inputBus = busOf (2, inputs);
    auto outputBus = busOf (2, outputs);
    ParameterChanges changes, outputChanges;
    Vst::ProcessContext context {};
    context.sampleRate = 48000.0;
    const int blocks = 2000;

    for (int block = 0; block < blocks; ++block)
    {
        // Automation on every block: each gain and, now and then, the bypass; or, for the second
        // half of the run, none, which shows what the blocks take without it.
        changes.clear();
        const auto automated = block < blocks / 2;

        if (block == blocks / 2)
        {
            hook::countsWithAutomation = hook::counts;
            hook::counts.clear();
        }

        for (size_t i = 0; automated && i < support::gainParameters.size(); ++i)
            changes.set (support::gainParameters[i].vst3ID, ((block + static_cast<int> (i) * 7) % 19) / 18.0);

        if (automated && block % 250 == 0)
            changes.set (support::bypassVst3ID, (block / 250) % 2 == 0 ? 0.0 : 1.0);

        const auto length = block % 3 == 0 ? 512 : 100 + block % 400;
        auto data = realtimeBlock (inputBus, outputBus, length, &changes, &outputChanges, &context);
        hook::counting = true;
        const auto result = instance->processor->process (data);
        hook::counting = false;

        if (result != kResultOk)
        {
            std::printf ("process failed at block %d\n", block);
            return 1;
        }

        context.projectTimeSamples += length;
    }

    instance->processor->setProcessing (false);
    instance->component->setActive (false);

    for (const auto& [name, count] : hook::countsWithAutomation)
        std::printf ("  in %d process() calls with automation: %s %d\n", blocks / 2, name.c_str(), count);

    for (const auto& [name, count] : hook::counts)
    {
        std::printf ("  in %d process() calls without: %s %d, from module offsets", blocks / 2, name.c_str(), count);

        for (auto* caller : hook::callers[name])
            std::printf (" 0x%llx", static_cast<unsigned long long> (reinterpret_cast<const uint8_t*> (caller)
                                                                     - reinterpret_cast<const uint8_t*> (handle)));

        std::printf ("\n");
    }

    // The framework's wrapper takes the processor's callback lock around every block (uncontended
    // unless the host reconfigures meanwhile), so locks are reported, not held to zero.
    const auto heapCalls = hook::total (false), lockCalls = hook::total (true);
    hook::counts = hook::countsWithAutomation;
    const auto automatedHeapCalls = hook::total (false), automatedLockCalls = hook::total (true);
    std::printf ("%d process() calls, half with automation: %d heap calls, %d lock, wait or sleep calls on the audio "
                 "thread (with automation %d and %d, without %d and %d)\n",
                 blocks, automatedHeapCalls + heapCalls, automatedLockCalls + lockCalls, automatedHeapCalls,
                 automatedLockCalls, heapCalls, lockCalls);
    return controlCalls > 0 && heapCalls + automatedHeapCalls == 0 && ! state.empty() ? 0 : 1;
}

// After a proper shutdown the module leaves the process: nothing pinned it.
int properUnload (const std::string& bundle)
{
    Vst3Module module (bundle);
    const auto binary = std::filesystem::path (module.getBinaryPath()).wstring();
    {
        auto instance = makeInstance (module);

        if (instance == nullptr)
            return 1;

        Processing processing (*instance, 48000.0, 512, 2);

        if (! processing.isRunning() || processing.run (makeNoiseSignal (2, 512), 512, nullptr).empty())
            return 1;
    }
    module.unload();
    const auto stillMapped = GetModuleHandleW (binary.c_str()) != nullptr;
    std::printf (stillMapped ? "shut down properly, but the module is still mapped\n"
                             : "shut down properly and unloaded: the module left the process\n");
    return stillMapped ? 4 : 0;
}
#endif
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    const std::string command = argv[1];

    if (command == "render" && argc == 7)
    {
        Vst3Module module (argv[2]);
        const auto* setting = findSetting (argv[5]);
        return setting != nullptr ? render (module, std::stod (argv[3]), std::stoi (argv[4]), *setting, argv[6]) : 2;
    }

    if (command == "save" && argc == 5)
    {
        Vst3Module module (argv[2]);
        const auto* setting = findSetting (argv[3]);
        return setting != nullptr ? save (module, *setting, argv[4]) : 2;
    }

    if (command == "load" && argc == 5)
    {
        Vst3Module module (argv[2]);
        return load (module, argv[3], argv[4]);
    }

    if (command == "careless" && argc == 3)
        return carelessUnload (argv[2]);

#ifdef _WIN32
    if (command == "proper" && argc == 3)
        return properUnload (argv[2]);

    if (command == "realtime" && argc == 3)
        return realtime (argv[2]);
#endif

#ifdef _WIN32
    if (command == "editor" && argc == 5)
    {
        SetProcessDPIAware();
        Vst3Module module (argv[2]);
        return module.isLoaded() ? editorCycles (module, std::stoi (argv[3]), argv[4]) : 1;
    }
#endif

    return usage();
}
