// t_torvik - the object record of a signal object.
#pragma once
#include <cstdint>

#include "dsp.h"
#include "m_pd.h"
#include "pdui.h"

// Double-precision Pd: the host's samples and floats are doubles, the processors' floats.
#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
#define TORVIK_DOUBLE_SAMPLES 1
#else
#define TORVIK_DOUBLE_SAMPLES 0
#endif

struct t_torvik {
    t_object obj;
    dsp* processor;
    PdUI* registry;
    char* instance_label;  // "NAME" or "NAME INSTANCE", for error lines
    int32_t active;        // nonzero: processor heard; 0: bypass
    int32_t fade_count;    // host ticks left in the running crossfade
    int32_t fade_length;   // host ticks of a full crossfade
    int32_t sample_rate;   // as created, or -1; the host's once adopted
    int32_t num_inputs;
    int32_t num_outputs;
    t_sample** input_vectors;   // the host's
    t_sample** output_vectors;  // the host's
    float** fade_buffers;       // one block per output; the processor computes into these
#if TORVIK_DOUBLE_SAMPLES
    float** input_buffers;   // one block per input, rounded to float: what the processor reads
    t_sample** dry_buffers;  // one block per input: the input on its way through a bypass
#endif
    t_outlet* control_outlet;
};
