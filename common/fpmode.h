/* fpmode - the floating-point control register of the running thread and its
   flush-to-zero bits, one definition per architecture, for the binding, the test
   objects and the tests (C and C++).

   x86: MXCSR; flush-to-zero (FTZ, bit 15) turns results in the denormal range into
   zero, denormals-are-zero (DAZ, bit 6) reads denormal operands as zero.
   arm64: FPCR; arm (VFP): FPSCR. Their bit 24 (FZ) does both of these at once, for
   results and for operands, the conversions between float and double included.

   torvik_fp_control() reads the register, torvik_set_fp_control() writes it (on ARM
   both are compiler barriers for memory too, so that loads and stores around them stay
   on their side). TORVIK_FP_FLUSH is the mask of the flushing bits, TORVIK_FP_STATUS that of the
   status bits the register holds (exception flags; on arm the comparison flags too),
   which any arithmetic may change. */
#ifndef TORVIK_FPMODE_H
#define TORVIK_FPMODE_H

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>

#define TORVIK_FP_FLUSH_TO_ZERO 0x8000u
#define TORVIK_FP_DENORMALS_ARE_ZERO 0x0040u
#define TORVIK_FP_FLUSH (TORVIK_FP_FLUSH_TO_ZERO | TORVIK_FP_DENORMALS_ARE_ZERO)
#define TORVIK_FP_STATUS 0x3fu /* the exception flags */

static inline unsigned torvik_fp_control(void) { return _mm_getcsr(); }
static inline void torvik_set_fp_control(unsigned value) { _mm_setcsr(value); }

#elif defined(__aarch64__)
#define TORVIK_FP_FLUSH (1u << 24)
#define TORVIK_FP_STATUS 0u /* the exception flags are in FPSR */

static inline unsigned torvik_fp_control(void)
{
    unsigned long value;
    __asm__ volatile("mrs %0, fpcr" : "=r"(value)::"memory");
    return (unsigned)value;
}
static inline void torvik_set_fp_control(unsigned value)
{
    const unsigned long wide = value;
    __asm__ volatile("msr fpcr, %0" ::"r"(wide) : "memory");
}

#elif defined(__arm__) && defined(__ARM_PCS_VFP)
#define TORVIK_FP_FLUSH (1u << 24)
#define TORVIK_FP_STATUS 0xf000009fu /* the comparison and exception flags */

static inline unsigned torvik_fp_control(void)
{
    unsigned value;
    __asm__ volatile("vmrs %0, fpscr" : "=r"(value)::"memory");
    return value;
}
static inline void torvik_set_fp_control(unsigned value)
{
    __asm__ volatile("vmsr fpscr, %0" ::"r"(value) : "memory");
}

#else
#error "fpmode.h: no floating-point control register known for this architecture"
#endif

/* The register with the flushing bits set, as the binding runs every processor. A
   write to the ARM registers can stall the pipeline, so it is made only when a bit is
   missing; x86 writes MXCSR every time, as it always has. */
static inline void torvik_fp_flush_denormals(void)
{
#if defined(__x86_64__) || defined(__i386__)
    torvik_set_fp_control(torvik_fp_control() | TORVIK_FP_FLUSH);
#else
    const unsigned value = torvik_fp_control();
    if ((value & TORVIK_FP_FLUSH) != TORVIK_FP_FLUSH)
        torvik_set_fp_control(value | TORVIK_FP_FLUSH);
#endif
}

#endif
