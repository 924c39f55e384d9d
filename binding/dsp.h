// dsp and UI - the two interfaces between an audio processor and its host binding.
//
// A processor derives from dsp and describes its controls, once, to a UI. The
// binding drives the processor only through dsp; the processor reaches the
// binding only through UI, inside buildUserInterface.
#pragma once

// The control surface a processor describes its controls to. `zone` is the
// processor's float that holds the control's current value.
class UI {
public:
    virtual ~UI() {}

    virtual void addButton(const char* label, float* zone) = 0;
    virtual void addToggleButton(const char* label, float* zone) = 0;
    virtual void addCheckButton(const char* label, float* zone) = 0;
    virtual void addVerticalSlider(const char* label, float* zone, float init, float min, float max,
                                   float step) = 0;
    virtual void addHorizontalSlider(const char* label, float* zone, float init, float min,
                                     float max, float step) = 0;
    virtual void addNumEntry(const char* label, float* zone, float init, float min, float max,
                             float step) = 0;
    virtual void addNumDisplay(const char* label, float* zone, int precision) = 0;
    virtual void addTextDisplay(const char* label, float* zone, const char* names[], float min,
                                float max) = 0;
    virtual void addHorizontalBargraph(const char* label, float* zone, float min, float max) = 0;
    virtual void addVerticalBargraph(const char* label, float* zone, float min, float max) = 0;

    // Groups nest: each open names a group, closeBox ends the innermost one.
    virtual void openFrameBox(const char* label) = 0;
    virtual void openTabBox(const char* label) = 0;
    virtual void openHorizontalBox(const char* label) = 0;
    virtual void openVerticalBox(const char* label) = 0;
    virtual void closeBox() = 0;

    virtual void run() = 0;

    // Metadata (style, tooltip, unit, order keys). Nothing in this system keeps it.
    virtual void declare(float* zone, const char* key, const char* value)
    {
        (void)zone;
        (void)key;
        (void)value;
    }
};

// An audio processor. Contract of a processor class:
//  - one allocation of the whole class; all delay lines and state live inside it,
//    construction sets nothing and nothing is read before the first init;
//  - init(rate) only calls instanceInit(rate) (the virtual operation every
//    processor adds after these), which stores the rate, derives the per-rate
//    constants, sets every control to its init value and clears all state;
//  - buildUserInterface opens a root box named after the processor, describes
//    every control and closes every box it opened; it reads no control value;
//  - compute(count, inputs, outputs) runs one block. The binding's output buffers
//    never alias the inputs. Controls change only between two compute calls.
class dsp {
public:
    virtual ~dsp() {}

    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual void buildUserInterface(UI* ui) = 0;
    virtual void init(int samplingRate) = 0;
    virtual void compute(int count, float** inputs, float** outputs) = 0;

protected:
    int sampleRate;  // written by instanceInit, as passed
};
