/* tfpmode - test-only control object for the floating-point modes of the host thread.
   A float writes it into the floating-point control register (x86: the SSE register
   MXCSR; arm64: FPCR; arm: FPSCR, common/fpmode.h), so a patch can clear the
   flush-to-zero bits that the host sets at start-up; a bang sends the x87 control word
   (0 where there is no x87 unit) on the right outlet, then the control register on the
   left one. */
#include "fpmode.h"
#include "m_pd.h"

static t_class* tfpmode_class;

typedef struct {
    t_object obj;
    t_outlet* mxcsr;
    t_outlet* x87;
} t_tfpmode;

static void tfpmode_bang(t_tfpmode* x)
{
    unsigned short cw = 0;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
    outlet_float(x->x87, (t_float)cw);
    outlet_float(x->mxcsr, (t_float)torvik_fp_control());
}

static void tfpmode_float(t_tfpmode* x, t_floatarg f)
{
    (void)x;
    torvik_set_fp_control((unsigned int)f);
}

static void* tfpmode_new(void)
{
    t_tfpmode* x = (t_tfpmode*)pd_new(tfpmode_class);
    x->mxcsr = outlet_new(&x->obj, &s_float);
    x->x87 = outlet_new(&x->obj, &s_float);
    return x;
}

void tfpmode_setup(void)
{
    tfpmode_class = class_new(gensym("tfpmode"), (t_newmethod)tfpmode_new, 0, sizeof(t_tfpmode),
                              CLASS_DEFAULT, 0);
    class_addbang(tfpmode_class, tfpmode_bang);
    class_addfloat(tfpmode_class, tfpmode_float);
}
