// Proves that the audio callbacks never touch the heap or a mutex. This binary
// replaces malloc and friends (and pthread_mutex_lock) with counting wrappers
// around glibc's own; the counters only run on a thread that has armed them.
#include "TestHelpers.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <thread>

extern "C"
{
// The wrappers call these glibc entry points directly. Calling malloc by name would recurse, and
// looking it up with dlsym could itself allocate.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// One flag per thread: allocations by the test runner or any other thread pass through uncounted
// while the audio thread is armed.
thread_local bool armed = false;
// Shared by all threads, so only one Armed scope may be live at a time.
std::atomic<int> events { 0 };

// Runs inside malloc itself, so it must neither allocate nor lock.
inline void note() noexcept
{
    if (armed)
        events.fetch_add (1, std::memory_order_relaxed);
}

using LockFn = int (*) (pthread_mutex_t*);
LockFn realLock = nullptr;
LockFn realTryLock = nullptr;

/** Counts what the current thread does between construction and destruction. */
struct Armed
{
    // The count is cleared before arming and survives the destructor, so each scope starts from
    // zero.
    Armed() { events = 0; armed = true; }
    ~Armed() { armed = false; }
};
} // namespace

extern "C"
{
void* malloc (size_t n) { note(); return __libc_malloc (n); }
void* calloc (size_t a, size_t b) { note(); return __libc_calloc (a, b); }
void* realloc (void* p, size_t n) { note(); return __libc_realloc (p, n); }
void* memalign (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
void* aligned_alloc (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : 12;
}
// Freeing null does nothing to the heap and is not counted.
void free (void* p) { if (p != nullptr) note(); __libc_free (p); }

int pthread_mutex_lock (pthread_mutex_t* m)
{
    note();
    // RTLD_NEXT finds the definition after this one, the real lock; without it the lookup would
    // return this wrapper.
    if (realLock == nullptr)
        realLock = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    return realLock (m);
}
int pthread_mutex_trylock (pthread_mutex_t* m)
{
    note();
    if (realTryLock == nullptr)
        realTryLock = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_trylock"));
    return realTryLock (m);
}
}

using namespace tamsel::test;

namespace
{
// Storing the pointer in a volatile makes it escape. Otherwise the compiler may drop the matching
// new and delete, and the count would fall short.
void* volatile sink = nullptr;
pthread_mutex_t testMutex;
} // namespace

TEST (Realtime, TheDetectorSeesAllocationsFreesAndLocks)
{
    pthread_mutex_init (&testMutex, nullptr);
    int count = 0;
    std::thread ([&] {
        {
            Armed a;
            auto* v = new std::vector<float> (100);
            sink = v;
            delete v;
            pthread_mutex_lock (&testMutex);
            pthread_mutex_unlock (&testMutex);
            count = events;
        }
    }).join();
    // The vector object and its storage of 100 floats are separate allocations. The unlock is not
    // wrapped, so it adds nothing.
    EXPECT_EQ (count, 5); // two allocations, two frees, one lock
}

TEST (Realtime, ProcessingNeverAllocatesOrLocks)
{
    const double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const char* const floats[] = { "heat", "glue", "puff", "input", "threshold", "ratio", "attack", "release", "output" };
    const char* const switches[] = { "multiband", "advanced", "bypass", "match" };

    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        TamselProcessor p;
        // Blocks below reach 4096 samples, eight times the prepared size, and those must not
        // allocate either.
        const int prepared = 512;
        p.prepareToPlay (rate, prepared);

        int total = 0;
        std::thread audio ([&] {
            juce::Random random ((juce::int64) rate);
            // Room for the largest block is taken once; setSize below then shrinks and regrows
            // within it.
            juce::AudioBuffer<float> buffer (2, 4096);
            juce::MidiBuffer midi;
            for (int block = 0; block < 300; ++block)
            {
                // The host moves parameters between blocks.
                for (const char* id : floats)
                    p.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());
                if (block % 7 == 0)
                    for (const char* id : switches)
                        p.apvts.getParameter (id)->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);

                const int sizes[] = { 0, 1, 7, 64, 511, 512, 513, 2048, 4096 };
                const int n = sizes[random.nextInt ((int) std::size (sizes))];
                buffer.setSize (2, n, false, false, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, 3.0f * (random.nextFloat() - 0.5f));

                {
                    // Arming covers just the callback. Parameter changes and buffer filling belong
                    // to the host's side and may allocate.
                    Armed a;
                    // Blocks 5, 16, 27 and so on take the bypassed path, so the switch between
                    // both paths is exercised in each direction.
                    if (block % 11 == 5)
                        p.processBlockBypassed (buffer, midi);
                    else
                        p.processBlock (buffer, midi);
                    total += events;
                }
            }
        });
        // join makes the thread's last write to total visible here.
        audio.join();
        EXPECT_EQ (total, 0);
    }
}
