// torvik - one processor class as one Pd signal object: creation from the optional
// rate and instance name, control messages by path, the signal chain with its bypass
// crossfade, and the floating-point modes every processor runs under.
//
// Built twice: the current revision, and the earlier revision (TORVIK_EARLIER_REVISION)
// that sets no floating-point mode and crossfades in the x87 extended format.
//
// In double-precision Pd (PD_FLOATSIZE 64) the processors still compute in single
// precision: each input block is rounded to float before the processor reads it, each
// output block widened afterwards, and a control value is rounded to the nearest float
// when it is stored, so every output is the same as in single-precision Pd. A bypassed
// object passes its double input through untouched.

#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "alloc.h"
#include "extended.h"
#include "fpmode.h"
#include "m_pd.h"
#include "pdui.h"
#include "precision.h"
#include "torvik.h"
#include "torvik_record.h"
#include "truncate.h"

#ifdef TORVIK_EARLIER_REVISION
typedef common::ExtendedReal fade_real;  // crossfade weights and mixing in extended precision
#else
typedef float fade_real;
#endif

static t_class* torvik_class;
static t_symbol* torvik_object_name;
static dsp* (*torvik_create_processor)();
static t_symbol* s_button;
static t_symbol* s_checkbox;
static t_symbol* s_vslider;
static t_symbol* s_hslider;
static t_symbol* s_nentry;
static t_symbol* s_vbargraph;
static t_symbol* s_hbargraph;

// ---------------------------------------------------------------------------------
// Floating-point modes

#ifndef TORVIK_EARLIER_REVISION
#if defined(__x86_64__) || defined(__i386__)
using precision::kDenormalsAreZero;
using precision::kFlushToZero;

// At library load, before the host calls the setup function: flush-to-zero when the
// CPU has SSE, and denormals-are-zero too when FXSAVE reports it in the MXCSR mask.
// Never undone: it holds for the whole host thread.
__attribute__((constructor)) static void torvik_set_fp_modes_at_load()
{
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
    const bool has_fxsr = edx & (1u << 24);
    const bool has_sse = edx & (1u << 25);
    if (!has_sse) return;
    unsigned modes = kFlushToZero;
    if (has_fxsr) {
        alignas(16) unsigned char area[512];
        std::memset(area, 0, sizeof area);
        __asm__ volatile("fxsave %0" : "=m"(area));
        unsigned mask;
        std::memcpy(&mask, area + 28, sizeof mask);  // MXCSR_MASK; 0 means the default 0xffbf
        if (mask & kDenormalsAreZero) modes |= kDenormalsAreZero;
    }
    _mm_setcsr(_mm_getcsr() | modes);
}
#else
// At library load: ARM's flush-to-zero bit (FZ), which every ARMv7 VFP and ARMv8 unit
// has, for results and operands alike. Never undone, as on x86.
__attribute__((constructor)) static void torvik_set_fp_modes_at_load()
{
    torvik_fp_flush_denormals();
}
#endif
#endif

// ---------------------------------------------------------------------------------
// Samples and values between the host's precision and the processors' float

#if TORVIK_DOUBLE_SAMPLES
static void narrow_samples(int k, int n, float** dst, t_sample** src)
{
    for (int i = 0; i < k; ++i) precision::narrow(dst[i], src[i], n);
}

static void widen_samples(int k, int n, t_sample** dst, float** src)
{
    for (int i = 0; i < k; ++i) precision::widen(dst[i], src[i], n);
}

static float nearest_float(t_float value) { return precision::nearest_float(value); }
static t_float widen(float value) { return precision::widen(value); }
#else
static float nearest_float(t_float value) { return value; }
static t_float widen(float value) { return value; }
#endif

// ---------------------------------------------------------------------------------
// Creation and destruction

// Releases k blocks and the array that holds them.
template <typename Sample> static void release_blocks(int32_t k, Sample** blocks)
{
    if (!blocks) return;
    for (int32_t i = 0; i < k; ++i) torvik_release(blocks[i]);
    torvik_release(blocks);
}

// An array of k block pointers, all null, or null when memory runs out.
template <typename Sample> static Sample** new_block_array(int32_t k)
{
    Sample** blocks = static_cast<Sample**>(torvik_alloc(sizeof(Sample*) * k));
    if (blocks)
        for (int32_t i = 0; i < k; ++i) blocks[i] = nullptr;
    return blocks;
}

static void torvik_free(t_torvik* x)
{
    torvik_release(x->instance_label);
    if (x->processor) {
        x->processor->~dsp();
        torvik_release(x->processor);
    }
    if (x->registry) {
        x->registry->~PdUI();
        torvik_release(x->registry);
    }
    torvik_release(x->input_vectors);
    torvik_release(x->output_vectors);
    release_blocks(x->num_outputs, x->fade_buffers);
#if TORVIK_DOUBLE_SAMPLES
    release_blocks(x->num_inputs, x->input_buffers);
    release_blocks(x->num_inputs, x->dry_buffers);
#endif
}

dsp* torvik_allocate_processor(unsigned long size, dsp* (*construct)(void* memory))
{
    void* memory = torvik_alloc(size);
    return memory ? construct(memory) : nullptr;
}

static PdUI* torvik_new_registry(const char* name)
{
    void* memory = torvik_alloc(sizeof(PdUI));
    if (!memory) return nullptr;
    PdUI* registry = name ? new (memory) PdUI(name) : new (memory) PdUI();
    if (!registry->current_path) {  // even the empty path could not be stored
        registry->~PdUI();
        torvik_release(memory);
        return nullptr;
    }
    return registry;
}

static char* torvik_new_label(const char* object_name, const char* instance_name)
{
    const std::size_t lo = std::strlen(object_name);
    const std::size_t li = instance_name ? std::strlen(instance_name) + 1 : 0;
    char* label = static_cast<char*>(torvik_alloc(lo + li + 1));
    if (!label) return nullptr;
    std::memcpy(label, object_name, lo);
    if (instance_name) {
        label[lo] = ' ';
        std::memcpy(label + lo + 1, instance_name, li - 1);
    }
    label[lo + li] = '\0';
    return label;
}

static void* torvik_new(t_symbol* s, int argc, t_atom* argv)
{
    (void)s;
    t_torvik* x = reinterpret_cast<t_torvik*>(pd_new(torvik_class));
    x->active = 1;

    int32_t requested_rate = -1;
    const char* instance_name = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_FLOAT || argv[i].a_type == A_DEFFLOAT)
            requested_rate = common::truncateToInt32(argv[i].a_w.w_float);
        else if (argv[i].a_type == A_SYMBOL || argv[i].a_type == A_DEFSYM)
            instance_name = argv[i].a_w.w_symbol->s_name;
    }
    x->sample_rate = requested_rate;

    int32_t rate = 44100;
    x->fade_length = 68;
    if (requested_rate >= 1) {
        rate = requested_rate;
        x->fade_length = common::truncateToInt32(static_cast<float>(rate) * 0.0015625f);
    }
    x->fade_count = 0;
    x->fade_buffers = nullptr;
    x->output_vectors = nullptr;
    x->input_vectors = nullptr;
#if TORVIK_DOUBLE_SAMPLES
    x->input_buffers = nullptr;
    x->dry_buffers = nullptr;
#endif

    bool failed = false;
    x->instance_label = torvik_new_label(torvik_object_name->s_name, instance_name);
    x->processor = torvik_create_processor();
    x->registry = torvik_new_registry(instance_name);
    if (!x->instance_label || !x->processor || !x->registry) failed = true;

    if (!failed) {
        x->num_inputs = x->processor->getNumInputs();
        x->num_outputs = x->processor->getNumOutputs();
        if (x->num_inputs > 0) {
            x->input_vectors =
                static_cast<t_sample**>(torvik_alloc(sizeof(t_sample*) * x->num_inputs));
            if (!x->input_vectors) failed = true;
#if TORVIK_DOUBLE_SAMPLES
            x->input_buffers = new_block_array<float>(x->num_inputs);
            x->dry_buffers = new_block_array<t_sample>(x->num_inputs);
            if (!x->input_buffers || !x->dry_buffers) failed = true;
#endif
        }
        if (!failed && x->num_outputs > 0) {
            x->output_vectors =
                static_cast<t_sample**>(torvik_alloc(sizeof(t_sample*) * x->num_outputs));
            // cleared at once, so that the failure path never releases a stray pointer
            x->fade_buffers = new_block_array<float>(x->num_outputs);
            if (!x->output_vectors || !x->fade_buffers) failed = true;
        }
    }
    if (failed) {
        torvik_free(x);
        x->processor = nullptr;
        x->registry = nullptr;
        x->instance_label = nullptr;
        x->fade_buffers = nullptr;
        x->output_vectors = nullptr;
        x->input_vectors = nullptr;
#if TORVIK_DOUBLE_SAMPLES
        x->input_buffers = nullptr;
        x->dry_buffers = nullptr;
#endif
        return x;  // inert: leftmost inlet only, ignores everything
    }
    x->processor->init(rate);
    x->processor->buildUserInterface(x->registry);

    for (int32_t i = 0; i < x->num_inputs; ++i)
        inlet_new(&x->obj, &x->obj.ob_pd, &s_signal, &s_signal);
    x->control_outlet = outlet_new(&x->obj, 0);
    for (int32_t i = 0; i < x->num_outputs; ++i) outlet_new(&x->obj, &s_signal);
    return x;
}

// ---------------------------------------------------------------------------------
// Control messages

static t_symbol* torvik_report_selector(int32_t kind)
{
    switch (kind) {
    case kButton: return s_button;
    case kToggleButton:
    case kCheckButton: return s_checkbox;
    case kVerticalSlider: return s_vslider;
    case kHorizontalSlider: return s_hslider;
    case kNumEntry: return s_nentry;
    case kVerticalBargraph: return s_vbargraph;
    case kHorizontalBargraph: return s_hbargraph;
    default: return nullptr;
    }
}

static void torvik_report_all(t_torvik* x)
{
    for (int32_t i = 0; i < x->registry->element_count; ++i) {
        const control_element& e = x->registry->elements[i];
        t_symbol* selector = torvik_report_selector(e.kind);
        if (!e.path || !e.zone || !selector) continue;
        t_atom report[6];
        SETSYMBOL(&report[0], gensym(e.path));
        SETFLOAT(&report[1], widen(*e.zone));
        SETFLOAT(&report[2], widen(e.init));
        SETFLOAT(&report[3], widen(e.min));
        SETFLOAT(&report[4], widen(e.max));
        SETFLOAT(&report[5], widen(e.step));
        outlet_anything(x->control_outlet, selector, 6, report);
    }
}

static bool is_number(const t_atom& a) { return a.a_type == A_FLOAT || a.a_type == A_DEFFLOAT; }

static void torvik_any(t_torvik* x, t_symbol* s, int argc, t_atom* argv)
{
    if (!x->processor) return;
    if (s == &s_bang) {
        torvik_report_all(x);
        return;
    }
    bool handled = false;
    for (int32_t i = 0; i < x->registry->element_count; ++i) {
        const control_element& e = x->registry->elements[i];
        if (!e.path || !path_matches(s->s_name, e.path)) continue;
        if (argc == 0) {
            if (e.zone) {
                t_atom value;
                SETFLOAT(&value, widen(*e.zone));
                outlet_anything(x->control_outlet, gensym(e.path), 1, &value);
            }
            handled = true;
        } else if (argc == 1 && is_number(argv[0]) && e.zone) {
            *e.zone = nearest_float(atom_getfloat(&argv[0]));
            handled = true;
        } else {
            pd_error(x, "[torvik] %s: bad control argument: %s", x->instance_label, s->s_name);
        }
    }
    if (handled || std::strcmp(s->s_name, "active") != 0) return;
    if (argc == 0) {
        t_atom value;
        SETFLOAT(&value, static_cast<t_float>(x->active));
        outlet_anything(x->control_outlet, s, 1, &value);
    } else if (argc == 1 && is_number(argv[0])) {
        x->active = common::truncateToInt32(atom_getfloat(&argv[0]));
        x->fade_count = x->fade_length;
    }
}

// ---------------------------------------------------------------------------------
// Audio path

template <typename Sample> static void copy_samples(int k, int n, Sample** dst, Sample** src)
{
    for (int i = 0; i < k; ++i) std::memcpy(dst[i], src[i], sizeof(Sample) * n);
}

// The inputs as the processor reads them: the host's own vectors, or in double-precision
// Pd each one rounded to float in the object's input buffers.
static float** torvik_processor_inputs(t_torvik* x, int n)
{
#if TORVIK_DOUBLE_SAMPLES
    narrow_samples(x->num_inputs, n, x->input_buffers, x->input_vectors);
    return x->input_buffers;
#else
    (void)n;
    return x->input_vectors;
#endif
}

// The fade buffers to the host's output vectors, widened in double-precision Pd.
static void torvik_deliver(t_torvik* x, int n)
{
#if TORVIK_DOUBLE_SAMPLES
    widen_samples(x->num_outputs, n, x->output_vectors, x->fade_buffers);
#else
    copy_samples(x->num_outputs, n, x->output_vectors, x->fade_buffers);
#endif
}

// One crossfade tick. The mix is formed in the object's own buffers and copied out
// afterwards, so an output vector that shares memory with an input vector (Pd reuses
// signal buffers) is never written before every input sample has been read.
static void torvik_crossfade(t_torvik* x, int n)
{
    const fade_real d = fade_real(1) / fade_real(x->fade_length);
    const float r = static_cast<float>(d / fade_real(n));
    fade_real f(static_cast<float>(fade_real(x->fade_count) * d));
    x->fade_count -= 1;

    float** inputs = torvik_processor_inputs(x, n);
    x->processor->compute(n, inputs, x->fade_buffers);

    const bool dry = x->num_inputs == x->num_outputs;  // dry signal, or silence
    const bool fading_in = x->active != 0;
    for (int j = 0; j < n; ++j) {
        const fade_real g = fade_real(1) - f;
        for (int32_t i = 0; i < x->num_outputs; ++i) {
            const fade_real processed(x->fade_buffers[i][j]);
            fade_real mixed;
            if (fading_in)
                mixed = dry ? g * processed + f * fade_real(inputs[i][j]) : g * processed;
            else
                mixed = dry ? g * fade_real(inputs[i][j]) + f * processed : f * processed;
            x->fade_buffers[i][j] = static_cast<float>(mixed);
        }
        f = f - fade_real(r);
    }
    torvik_deliver(x, n);
}

// Bypass with as many outputs as inputs: each input unchanged to its output, by way of
// the object's own buffers (in double-precision Pd the doubles themselves).
static void torvik_pass_through(t_torvik* x, int n)
{
#if TORVIK_DOUBLE_SAMPLES
    copy_samples(x->num_inputs, n, x->dry_buffers, x->input_vectors);
    copy_samples(x->num_outputs, n, x->output_vectors, x->dry_buffers);
#else
    copy_samples(x->num_inputs, n, x->fade_buffers, x->input_vectors);
    copy_samples(x->num_outputs, n, x->output_vectors, x->fade_buffers);
#endif
}

static t_int* torvik_perform(t_int* w)
{
    t_torvik* x = reinterpret_cast<t_torvik*>(w[1]);
    const int n = static_cast<int>(w[2]);
    if (!x->processor || !x->fade_buffers) return w + 3;
#ifndef TORVIK_EARLIER_REVISION
    torvik_fp_flush_denormals();
#endif
    if (x->fade_count > 0) {
        torvik_crossfade(x, n);
    } else if (x->active) {
        x->processor->compute(n, torvik_processor_inputs(x, n), x->fade_buffers);
        torvik_deliver(x, n);
    } else if (x->num_inputs == x->num_outputs) {
        torvik_pass_through(x, n);
    } else {
        for (int32_t i = 0; i < x->num_outputs; ++i)
            std::memset(x->output_vectors[i], 0, sizeof(t_sample) * n);
    }
    return w + 3;
}

// Re-initialises the processor at the host's rate, keeping every control's value.
static void torvik_adopt_rate(t_torvik* x, int32_t rate)
{
    const int32_t count = x->registry->element_count;
    float* saved = count > 0 ? static_cast<float*>(torvik_alloc(sizeof(float) * count)) : nullptr;
    if (saved)
        for (int32_t i = 0; i < count; ++i)
            if (x->registry->elements[i].zone) saved[i] = *x->registry->elements[i].zone;
    x->sample_rate = rate;
    x->processor->init(rate);
    if (saved) {
        for (int32_t i = 0; i < count; ++i)
            if (x->registry->elements[i].zone) *x->registry->elements[i].zone = saved[i];
        torvik_release(saved);
    }
}

// Replaces k blocks of n samples each; false, with every block of this pass released,
// when memory runs out.
template <typename Sample> static bool replace_blocks(int32_t k, int n, Sample** blocks)
{
    for (int32_t i = 0; i < k; ++i) {
        torvik_release(blocks[i]);
        blocks[i] = nullptr;
    }
    for (int32_t i = 0; i < k; ++i) {
        blocks[i] = static_cast<Sample*>(torvik_alloc(sizeof(Sample) * (n > 0 ? n : 1)));
        if (!blocks[i]) {
            for (int32_t j = 0; j < i; ++j) {
                torvik_release(blocks[j]);
                blocks[j] = nullptr;
            }
            return false;
        }
    }
    return true;
}

static void torvik_dsp(t_torvik* x, t_signal** sp)
{
    if (!x->processor) return;
    const int n = sp[0]->s_n;
    if (x->sample_rate <= 0) torvik_adopt_rate(x, common::truncateToInt32(sp[0]->s_sr));
    if (n > 0) {
        const float tenth = static_cast<float>(x->sample_rate) * 0.1f;
        x->fade_length = common::truncateToInt32(tenth / static_cast<float>(n));
    }
    // A crossfade that is running goes on from where it is, but never past the new
    // length: a count above the length would weight the signals outside 0 ... 1, and a
    // length of 0 (blocks longer than a tenth of a second) ends the crossfade at once.
    if (x->fade_count > x->fade_length) x->fade_count = x->fade_length;

    dsp_add(torvik_perform, 2, x, static_cast<t_int>(n));
    for (int32_t i = 0; i < x->num_inputs; ++i) x->input_vectors[i] = sp[1 + i]->s_vec;
    for (int32_t i = 0; i < x->num_outputs; ++i)
        x->output_vectors[i] = sp[1 + x->num_inputs + i]->s_vec;

    if (!x->fade_buffers) return;
    bool complete = replace_blocks(x->num_outputs, n, x->fade_buffers);
#if TORVIK_DOUBLE_SAMPLES
    complete = complete && replace_blocks(x->num_inputs, n, x->input_buffers) &&
               replace_blocks(x->num_inputs, n, x->dry_buffers);
#endif
    if (!complete) {
        release_blocks(x->num_outputs, x->fade_buffers);
        x->fade_buffers = nullptr;  // silent from now on
    }
}

// ---------------------------------------------------------------------------------
// Class registration

// Pd takes every method as a pointer to a function of no arguments.
template <typename To, typename From> static To host_method(From function)
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

void torvik_setup(const char* object_name, dsp* (*create)())
{
    torvik_object_name = gensym(object_name);
    torvik_create_processor = create;
    torvik_class =
        class_new(torvik_object_name, host_method<t_newmethod>(torvik_new),
                  host_method<t_method>(torvik_free), sizeof(t_torvik), CLASS_DEFAULT, A_GIMME, 0);
    class_addmethod(torvik_class, host_method<t_method>(torvik_dsp), gensym("dsp"), A_CANT, 0);
    class_addanything(torvik_class, host_method<t_method>(torvik_any));
    class_addmethod(torvik_class, host_method<t_method>(nullfn), &s_signal, A_NULL);
    s_button = gensym("button");
    s_checkbox = gensym("checkbox");
    s_vslider = gensym("vslider");
    s_hslider = gensym("hslider");
    s_nentry = gensym("nentry");
    s_vbargraph = gensym("vbargraph");
    s_hbargraph = gensym("hbargrap");

    // The channel counts are constants of the processor class; read them from one
    // instance that is never initialised.
    int inputs = 0, outputs = 0;
    if (dsp* probe = create()) {
        inputs = probe->getNumInputs();
        outputs = probe->getNumOutputs();
        probe->~dsp();
        torvik_release(probe);
    }
    post("[torvik] %s: %d inputs, %d outputs", object_name, inputs, outputs);
}
