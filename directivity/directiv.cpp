// directivity - a control object that looks up how a source of the ondral ambience
// hall radiates: set a source number, an azimuth and a polar angle on the inlets, send
// a bang, and it answers with the centre frequency of its band (right outlet) and the
// level in that direction relative to the source's axis (left outlet).  The band is
// chosen once, by the creation argument.
#include <cmath>

#include "m_pd.h"

#include "../common/truncate.h"
#include "hall.h"

static t_class* directivity_class;

// The level as the outlet sends it. The data set's levels are tenths of a decibel held
// as floats; double-precision Pd gets the double nearest to the tenth itself (17.8, not
// the float nearest to 17.8 widened).
static t_float level_as_sent(float level)
{
#if defined(PD_FLOATSIZE) && PD_FLOATSIZE == 64
    return std::round(static_cast<double>(level) * 10.0) / 10.0;
#else
    return level;
#endif
}

typedef struct _directivity {
    t_object x_obj;
    t_outlet* x_value_out;      // left: the level in dB
    t_outlet* x_frequency_out;  // right: the band's centre frequency in Hz
    t_float x_band;             // band index, from the creation argument
    t_float x_source;           // inlet 2
    t_float x_azimuth;          // inlet 3, degrees round the source's axis
    t_float x_polar;            // inlet 4, degrees away from the axis
} t_directivity;

static void directivity_bang(t_directivity* x)
{
    const int32_t source = common::truncateToInt32(x->x_source);
    const int32_t band = common::truncateToInt32(x->x_band);
    // right to left, as Pd objects answer: the frequency arrives before the level
    outlet_float(x->x_frequency_out, (t_float)octaveband(source, band));
    outlet_float(x->x_value_out,
                 level_as_sent(directivity(source, band, x->x_azimuth, x->x_polar)));
}

static void* directivity_new(t_symbol* s, int argc, t_atom* argv)
{
    (void)s;
    post("[meridel] directivity: data set for ondral ambience hall");
    t_directivity* x = (t_directivity*)pd_new(directivity_class);
    x->x_source = 0;
    x->x_azimuth = 0;
    x->x_polar = 0;
    floatinlet_new(&x->x_obj, &x->x_source);
    floatinlet_new(&x->x_obj, &x->x_azimuth);
    floatinlet_new(&x->x_obj, &x->x_polar);
    x->x_value_out = outlet_new(&x->x_obj, gensym("float"));
    x->x_frequency_out = outlet_new(&x->x_obj, gensym("float"));
    x->x_band = argc > 0 ? atom_getfloat(argv) : 0;
    return x;
}

extern "C" __attribute__((visibility("default"))) void directivity_setup(void)
{
    directivity_class =
        class_new(gensym("directivity"), (t_newmethod)(void (*)(void))directivity_new, 0,
                  sizeof(t_directivity), CLASS_DEFAULT, A_GIMME, 0);
    class_addbang(directivity_class, (t_method)(void (*)(void))directivity_bang);
}
