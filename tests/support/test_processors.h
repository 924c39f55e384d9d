// Small processors that exist only for testing the binding.
#pragma once
#include "dsp.h"

// Probe: y = gain * x + offset + 0.001 * n, n counting the samples it has processed,
// so a frozen state (bypass) is visible when it resumes. One control of every kind.
class Probe : public dsp {
public:
    float gain, offset, hit, flag, check, upright, meter, level, hidden, display;
    // Counts in whole steps, exact up to 16777216, where adding 1 to a float no longer changes it.
    float processed;

    // Lets a test see which rate the processor was last initialised with.
    int rate() const { return sampleRate; }
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    void init(int samplingRate) override { instanceInit(samplingRate); }
    // Puts each control at the start value that buildUserInterface declares, so the two lists must
    // be changed together, and restarts the sample count.
    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        gain = 2.0f;
        offset = 0.25f;
        hit = flag = check = meter = level = hidden = display = 0.0f;
        upright = 0.5f;
        processed = 0.0f;
    }
    // Only gain and offset reach the sound. The other controls are there to be set and read back,
    // and compute never writes the meters or the display.
    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("Probe");
        ui->addHorizontalSlider("gain", &gain, 2.0f, 0.0f, 10.0f, 0.01f);
        ui->addNumEntry("offset", &offset, 0.25f, -1.0f, 1.0f, 0.01f);
        ui->addButton("hit", &hit);
        ui->addToggleButton("flag", &flag);
        ui->addCheckButton("check", &check);
        ui->addVerticalSlider("upright", &upright, 0.5f, 0.0f, 1.0f, 0.1f);
        ui->addVerticalBargraph("meter", &meter, -60.0f, 0.0f);
        ui->addHorizontalBargraph("level", &level, -1.0f, 1.0f);
        ui->addNumDisplay("display", &display, 2);
        ui->openHorizontalBox("***");
        ui->addHorizontalSlider("hidden", &hidden, 0.0f, 0.0f, 1.0f, 0.0f);
        ui->closeBox();
        ui->closeBox();
    }
    void compute(int count, float** inputs, float** outputs) override
    {
        for (int i = 0; i < count; ++i) {
            // After initialisation a constant input of 1 gives 2.25, then 2.251, 2.252 and so on.
            // If some calls are skipped, the ramp continues from where it stopped instead of
            // jumping ahead.
            outputs[0][i] = gain * inputs[0][i] + offset + 0.001f * processed;
            processed += 1.0f;
        }
    }
};

// Spread: one input, four outputs, output k = (k + 1) x + 0.5.
class Spread : public dsp {
public:
    // Gives the interface one control; compute ignores it.
    float unused;
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 4; }
    void init(int samplingRate) override { instanceInit(samplingRate); }
    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        unused = 0.0f;
    }
    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("Spread");
        ui->addHorizontalSlider("unused", &unused, 0.0f, 0.0f, 1.0f, 0.1f);
        ui->closeBox();
    }
    void compute(int count, float** inputs, float** outputs) override
    {
        // One output is completed before the next reads the input again, so the input must not
        // share memory with the outputs. An input of 0.1 gives 0.6, 0.7, 0.8 and 0.9.
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < count; ++i)
                outputs[k][i] = static_cast<float>(k + 1) * inputs[0][i] + 0.5f;
    }
};

// Swap: two inputs, two outputs, each input to the other output, plus 1; two controls
// under the same label.
class Swap : public dsp {
public:
    // Backs both "twin" sliders, so setting either one changes the same value; the sound does not
    // depend on it.
    float active_control;
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void init(int samplingRate) override { instanceInit(samplingRate); }
    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        active_control = 0.0f;
    }
    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("Swap");
        ui->addHorizontalSlider("twin", &active_control, 0.0f, 0.0f, 1.0f, 0.1f);
        ui->addHorizontalSlider("twin", &active_control, 0.0f, 0.0f, 1.0f, 0.1f);
        ui->closeBox();
    }
    void compute(int count, float** inputs, float** outputs) override
    {
        for (int i = 0; i < count; ++i) {
            // Inputs 3 and 5 give outputs 6 and 4. This also works when each output lies in the
            // memory of the input it reads, as build_chain's shared_io arranges, but output 0
            // placed over input 0 would spoil the next line's read.
            outputs[0][i] = inputs[1][i] + 1.0f;
            outputs[1][i] = inputs[0][i] + 1.0f;
        }
    }
};

// Switch: a processor with a control labelled "active", which then takes the
// "active" message itself.
class Switch : public dsp {
public:
    float active;
    int getNumInputs() override { return 1; }
    int getNumOutputs() override { return 1; }
    void init(int samplingRate) override { instanceInit(samplingRate); }
    virtual void instanceInit(int samplingRate)
    {
        sampleRate = samplingRate;
        // Starts at 0, so the output is silent until the control is set.
        active = 0.0f;
    }
    void buildUserInterface(UI* ui) override
    {
        ui->openVerticalBox("Switch");
        ui->addCheckButton("active", &active);
        ui->closeBox();
    }
    void compute(int count, float** inputs, float** outputs) override
    {
        // The control is a plain factor: 1 passes the input unchanged and 0.5 halves it, so the
        // output shows which value arrived.
        for (int i = 0; i < count; ++i) outputs[0][i] = inputs[0][i] * active;
    }
};
