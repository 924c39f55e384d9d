/* tmxcsr - test-only control object: a bang sends the SSE control register (MXCSR)
   of the host thread as a float, so a patch can see which floating-point modes the
   libraries loaded before it have set. */
#include <xmmintrin.h>

#include "m_pd.h"

static t_class* tmxcsr_class;

typedef struct {
    t_object obj;
    t_outlet* out;
} t_tmxcsr;

static void tmxcsr_bang(t_tmxcsr* x) { outlet_float(x->out, (t_float)_mm_getcsr()); }

static void* tmxcsr_new(void)
{
    t_tmxcsr* x = (t_tmxcsr*)pd_new(tmxcsr_class);
    x->out = outlet_new(&x->obj, &s_float);
    return x;
}

void tmxcsr_setup(void)
{
    tmxcsr_class = class_new(gensym("tmxcsr"), (t_newmethod)tmxcsr_new, 0, sizeof(t_tmxcsr),
                             CLASS_DEFAULT, 0);
    class_addbang(tmxcsr_class, tmxcsr_bang);
}
